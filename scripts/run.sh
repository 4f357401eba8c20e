#!/usr/bin/env bash
# The main job: installs what is missing, builds a Release tree, builds a catalogue from real
# tagged music (Debian's wesnoth-1.16-music, one album on two discs), makes a messy copy of it as
# a user's library would hold it (tags stripped, files renamed and moved, album and title swapped,
# re-encoded to MP3, typos), identifies the copy with `orvex identify` and prints the accuracy per
# kind of mess. Safe to run again: the copy is kept in build/demo; the catalogue is built anew
# each time (it takes seconds, and a catalogue of an older schema version would be refused).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DORVEX_TESTS=OFF

orvex="$root/build/release/tools/orvex/orvex"
messy=(/usr/bin/python3 "$root/tools/messy/messy_copy.py")
music=/usr/share/games/wesnoth/1.16/data/core/music
demo="$root/build/demo"
mkdir -p "$demo"

echo "== catalogue of $music"
rm -f "$demo/catalogue.db"
"$orvex" catalogue build "$demo/catalogue.db" "$music"
"$orvex" catalogue info "$demo/catalogue.db"

echo
echo "== messy copy (seed 1)"
if [ ! -f "$demo/messy/truth.json" ]; then
  "${messy[@]}" make "$music" "$demo/messy" --seed 1
else
  echo "kept from an earlier run: $demo/messy"
fi

echo
echo "== orvex identify"
start=$(date +%s%N)
"$orvex" identify --json --no-progress --catalogue "$demo/catalogue.db" "$demo/messy/library" \
  > "$demo/answers.jsonl"
end=$(date +%s%N)
echo "orvex identify took $(((end - start) / 1000000)) ms on $(nproc) cores"

echo
echo "== accuracy per kind of mess"
"${messy[@]}" score "$demo/messy/truth.json" "$demo/answers.jsonl"

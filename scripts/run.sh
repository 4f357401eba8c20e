#!/usr/bin/env bash
# The main job: installs what is missing, builds a Release tree, runs the example host (start the
# manager, initialize the module, print version and build date, shut down), then shows the text
# and path tools on the bundled sample texts and paths.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DORVEX_TESTS=OFF
"$root/build/release/tools/orvex/orvex_example_host"

orvex="$root/build/release/tools/orvex/orvex"
samples="$root/tools/orvex/samples"

echo
echo "== comparison keys (orvex text normalize)"
while IFS= read -r text; do
  printf '%-40s -> %s\n' "$text" "$("$orvex" text normalize "$text")"
done < "$samples/texts.txt"

echo
echo "== letter-pair similarity (orvex text similarity)"
while IFS=$'\t' read -r a b; do
  printf '%-40s | %-45s %s\n' "$a" "$b" "$("$orvex" text similarity "$a" "$b")"
done < "$samples/pairs.txt"

echo
echo "== metadata from paths (orvex path parse)"
mapfile -t paths < "$samples/paths.txt"
"$orvex" path parse "${paths[@]}"

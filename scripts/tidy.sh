#!/usr/bin/env bash
# Runs clang-tidy (the repo's .clang-tidy) over our own C++ sources under src/, platform/ and
# tools/ that git knows, generated tables excepted, in parallel. Headers of ours are checked
# through the files that include them. Exits non-zero on any finding.
# Usage: scripts/tidy.sh BUILD_DIR   (a configured tree with compile_commands.json)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ne 1 ]; then
  echo "usage: scripts/tidy.sh BUILD_DIR" >&2
  exit 2
fi
build=""
if [ -d "$1" ]; then build=$(cd "$1" && pwd); fi
database="$build/compile_commands.json"
if [ -z "$build" ] || [ ! -f "$database" ]; then
  echo "tidy: no compile_commands.json in $1 (configure it with CMAKE_EXPORT_COMPILE_COMMANDS=ON)" >&2
  exit 2
fi
tidy=${CLANG_TIDY:-$(command -v clang-tidy-14 || command -v clang-tidy)}

cd "$root"
mapfile -t listed < <(git ls-files 'src/*.cpp' 'platform/*.cpp' 'tools/*.cpp' |
  grep -v -E '(^|/)generated/|_generated\.')

# Only files the build knows can be checked with their real flags; others are named, not guessed.
files=()
for f in "${listed[@]}"; do
  if grep -qF "\"$root/$f\"" "$database"; then
    files+=("$f")
  else
    echo "tidy: skipped $f (not in the build's compile database)"
  fi
done
if [ ${#files[@]} -eq 0 ]; then
  echo "tidy: nothing to check" >&2
  exit 2
fi

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
export tidy build logs
# One log per file, so that parallel output does not interleave.
status=0
# shellcheck disable=SC2016  # expanded by the inner shell
printf '%s\n' "${files[@]}" | xargs -P "$(nproc)" -I{} bash -c \
  '"$tidy" -p "$build" --quiet "$1" >"$logs/$(echo "$1" | tr / _).log" 2>&1' _ {} || status=$?

# A header finding is reported by every file that includes the header: print each once.
findings=$(cat "$logs"/*.log | grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error):' | sort -u || true)
if [ "$status" -ne 0 ] || [ -n "$findings" ]; then
  cat "$logs"/*.log | grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' |
    grep -v -E '^Suppressed [0-9]+ warnings|^Use -header-filter' || true
  echo
  echo "tidy: $(echo "$findings" | grep -c . || true) findings:"
  echo "$findings"
  exit 1
fi
echo "tidy: ${#files[@]} files clean"

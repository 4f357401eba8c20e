#!/usr/bin/env bash
# Every header of src/, platform/ and include/ compiles on its own: a one-line translation unit
# that includes it is compiled as C++20 with warnings as errors, and a C header (one with an
# extern "C" guard) also as C11. A header that leans on what its includer happened to include
# before it fails here. Usage: scripts/check-headers.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

cxx=${CXX:-c++}
cc=${CC:-cc}
includes=(-I include -I src -I platform -I platform/manager -I platform/dsp)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

check_one() {
  local header=$1 work=$2 cxx=$3 cc=$4
  shift 4
  local name=${header//\//_}
  printf '#include "%s"\n' "$header" >"$work/$name.cpp"
  if ! "$cxx" -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I . "$@" "$work/$name.cpp" \
    2>"$work/$name.log"; then
    echo "header check: $header does not compile on its own as C++20"
    cat "$work/$name.log"
    return 1
  fi
  if grep -q '^#ifdef __cplusplus' "$header"; then
    printf '#include "%s"\n' "$header" >"$work/$name.c"
    if ! "$cc" -std=c11 -Wall -Wextra -Werror -fsyntax-only -I . "$@" "$work/$name.c" \
      2>"$work/$name.log"; then
      echo "header check: $header does not compile on its own as C11"
      cat "$work/$name.log"
      return 1
    fi
  fi
}
export -f check_one

headers=$(git ls-files 'src/*.h' 'platform/*.h' 'include/*.h')
count=$(echo "$headers" | wc -l)
# shellcheck disable=SC2086
echo "$headers" | xargs -P "$(nproc)" -I{} bash -c 'check_one "$@"' _ {} "$work" "$cxx" "$cc" \
  "${includes[@]}"
echo "check: $count headers compile on their own"

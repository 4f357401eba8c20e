#!/usr/bin/env bash
# Checks beyond the tests: the shared library exports only quor_orvexfile_* functions, and our
# own sources are clang-format clean. Usage: scripts/check.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
lib="$build/src/liborvexfile.so"
bad=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v '^quor_orvexfile_' || true)
if [ -n "$bad" ]; then
  echo "liborvexfile exports symbols other than quor_orvexfile_*:"
  echo "$bad"
  exit 1
fi
echo "check: liborvexfile exports $(nm -D --defined-only "$lib" | wc -l) quor_orvexfile_* symbols"

cd "$root"
files=$(git ls-files '*.h' '*.cpp' '*.c' | grep -v -E '(^|/)generated/|_generated\.' || true)
if [ -n "$files" ]; then
  # shellcheck disable=SC2086
  clang-format --dry-run --Werror $files
fi
echo "check: formatting clean"

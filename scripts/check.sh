#!/usr/bin/env bash
# Checks beyond the tests: the shared library exports only quor_orvexfile_* functions, the
# manager links no component, and our own sources are clang-format clean.
# Usage: scripts/check.sh BUILD_DIR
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

# The public header declares the 33 exports; every exported symbol is one of them.
header="$root/include/quor_orvex_file.h"
declared=$(tr '\n' ' ' <"$header" | grep -oE 'QUOR_ORVEXFILE_API [^;(]*quor_orvexfile_[a-z_]+\(' |
  grep -oE 'quor_orvexfile_[a-z_]+' | sort -u)
if [ "$(echo "$declared" | wc -l)" -ne 33 ]; then
  echo "quor_orvex_file.h declares $(echo "$declared" | wc -l) exports, not 33"
  exit 1
fi
undeclared=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -vxF "$declared" || true)
if [ -n "$undeclared" ]; then
  echo "liborvexfile exports symbols the header does not declare:"
  echo "$undeclared"
  exit 1
fi
echo "check: quor_orvex_file.h declares the 33 exports"

# The manager stands alone: it needs the C and C++ runtimes only, never a component's library.
manager="$build/platform/manager/libquor_manager.so"
needed=$(readelf -d "$manager" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
extra=$(echo "$needed" | grep -vE '^(libstdc\+\+|libm|libgcc_s|libc|libpthread|ld-linux[^.]*)\.so' || true)
if [ -n "$extra" ]; then
  echo "libquor_manager needs libraries beyond the C and C++ runtimes:"
  echo "$extra"
  exit 1
fi
echo "check: libquor_manager needs $(echo "$needed" | tr '\n' ' ')"

cd "$root"
files=$(git ls-files '*.h' '*.cpp' '*.c' | grep -v -E '(^|/)generated/|_generated\.' || true)
if [ -n "$files" ]; then
  # shellcheck disable=SC2086
  clang-format --dry-run --Werror $files
fi
echo "check: formatting clean"

#!/usr/bin/env bash
# Regenerates the tables made from Unicode data and fails when they differ from the committed
# ones. Usage: scripts/regen-tables.sh [--write] [UNICODE_DIR]
#   --write       replace the committed tables instead of comparing
#   UNICODE_DIR   directory of UnicodeData.txt and Unihan_Variants (default: the unicode-data
#                 package's location)
# Exits 0 when the tables are current (or were written), 1 on a difference, 2 when the data is
# missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
write=0
if [ "${1:-}" = "--write" ]; then
  write=1
  shift
fi
unicode_dir=${1:-/usr/share/unicode}
if [ ! -f "$unicode_dir/UnicodeData.txt" ]; then
  echo "regen-tables: no UnicodeData.txt in $unicode_dir (install unicode-data)" >&2
  exit 2
fi

table="$root/src/text/xrt_fold_table_generated.cpp"
fresh=$(mktemp)
trap 'rm -f "$fresh"' EXIT
python3 "$root/tools/gen/gen_fold_table.py" --unicode-dir "$unicode_dir" --output "$fresh"

if [ "$write" = 1 ]; then
  cp "$fresh" "$table"
  echo "regen-tables: wrote ${table#"$root"/}"
  exit 0
fi
if ! diff -u "$table" "$fresh" > /dev/null; then
  echo "regen-tables: ${table#"$root"/} differs from the generator's output:" >&2
  diff -u "$table" "$fresh" | head -40 >&2 || true
  echo "regen-tables: run scripts/regen-tables.sh --write and commit the result" >&2
  exit 1
fi
echo "regen-tables: ${table#"$root"/} is current"

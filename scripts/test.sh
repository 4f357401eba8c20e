#!/usr/bin/env bash
# Runs every test: installs what is missing, builds a Debug tree with warnings as errors, and
# runs the whole CTest suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build/test" -DCMAKE_BUILD_TYPE=Debug -DORVEX_WERROR=ON
ctest --test-dir "$root/build/test" --output-on-failure --parallel "$(nproc)" --timeout 600

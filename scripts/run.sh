#!/usr/bin/env bash
# The main job: installs what is missing, builds a Release tree and runs the example host.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DORVEX_TESTS=OFF
"$root/build/release/tools/orvex/orvex_example_host"

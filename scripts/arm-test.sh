#!/usr/bin/env bash
# Cross-builds the library, the manager, the scripted lookup, the test DSP and the unit tests for
# 32-bit ARM (arm-linux-gnueabihf) and runs the tests under qemu-arm. Chromaprint, SQLite and the
# tool's libraries are left out of this tree, and with them the tests that need them.
# Usage: scripts/arm-test.sh [BUILD_DIR]   (default build/armhf)
# Skips, with exit status 0 and a message saying why, where the machine has no cross toolchain
# or cannot run ARM programs under qemu.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/armhf}
triple=arm-linux-gnueabihf
sysroot=/usr/$triple
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

skip() {
  echo "arm-test: SKIPPED: $*"
  exit 0
}

command -v "$triple-g++" >/dev/null || skip "no $triple-g++ (package g++-$triple)"
qemu=$(command -v qemu-arm || command -v qemu-arm-static || true)
[ -n "$qemu" ] || skip "no qemu-arm (package qemu-user)"
[ -d "$sysroot/lib" ] || skip "no ARM C library in $sysroot (package libc6-dev-armhf-cross)"
[ -d /usr/src/googletest ] || skip "no GoogleTest sources in /usr/src/googletest (package googletest)"

# A machine may have qemu and still refuse to run it (no permission to map low memory, seccomp in
# a container): try a tiny program first.
mkdir -p "$build"
probe="$build/arm-probe"
printf 'int main(void) { return sizeof(void*) == 4 ? 0 : 1; }\n' >"$probe.c"
"$triple-gcc" "$probe.c" -o "$probe"
"$qemu" -L "$sysroot" "$probe" || skip "qemu-arm cannot run ARM programs on this machine"

# Optimised lightly: the tests run under emulation, where unoptimised code is several times
# slower, and -O1 costs little compile time. Asserts stay on (no NDEBUG).
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-armhf.cmake" \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-O1 -DCMAKE_CXX_FLAGS_DEBUG=-O1 \
  -DORVEX_WERROR=ON -DORVEX_TOOLS=OFF -DORVEX_CHROMAPRINT=OFF -DORVEX_CATALOGUE=OFF \
  -DORVEX_BENCH=OFF >/dev/null
cmake --build "$build" --parallel "$jobs"
ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 900

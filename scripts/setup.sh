#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need; does nothing for packages
# already present, so it is safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang clang-format clang-tidy libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev libchromaprint-dev libchromaprint-tools sox lame libicu-dev unicode-data
  libtag1-dev libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  libcli11-dev nlohmann-json3-dev python3 python3-mutagen wesnoth-1.16-music
  g++-arm-linux-gnueabihf libc6-dev-armhf-cross qemu-user googletest
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Installs what the builds and tests need on a Debian 12 machine (as root).
# Packages already present are not installed again.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  googletest libgtest-dev libbenchmark-dev
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix
  wine wine32:i386
  libsndfile1-dev libcairo2-dev libtag1-dev
  python3 python3-numpy python3-scipy python3-pytest
  python3-distributed python3-dask
  vamp-plugin-sdk vamp-examples
  python3-soundfile sonic-pi-samples
  clang libclang-rt-14-dev
  clang-14 lld-14 llvm-14
  lv2-dev lilv-utils ffmpeg
)

missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-dependencies: missing packages: ${missing[*]}; run this script as root" >&2
  exit 1
fi
echo "install-dependencies: installing ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

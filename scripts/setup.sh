#!/bin/bash
# Installs the build dependencies from Debian's packages and builds into build/.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(qtbase5-dev cmake g++ make util-linux)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q "${missing[@]}"
fi

cmake -S . -B build "$@" >/dev/null
cmake --build build -j"$(nproc)"

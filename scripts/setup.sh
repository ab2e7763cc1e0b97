#!/bin/bash
# Installs the build dependencies from Debian's packages and builds into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-packages.sh qtbase5-dev cmake g++ make util-linux
cmake -S . -B build "$@" >/dev/null
cmake --build build -j"$(nproc)"

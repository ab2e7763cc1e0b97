#!/bin/bash
# Installs those of the Debian packages named as arguments that are missing,
# with apt-get, as root or through sudo.
set -euo pipefail
missing=()
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

run=(env DEBIAN_FRONTEND=noninteractive)
if [ "$(id -u)" != 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "install-packages.sh: installing ${missing[*]} needs root or sudo" >&2
    exit 1
  fi
  run=(sudo "${run[@]}")
fi
"${run[@]}" apt-get update -q
"${run[@]}" apt-get install -y -q "${missing[@]}"

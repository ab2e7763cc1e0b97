#!/bin/sh
# Runs "$@" in a mount namespace with a private, empty /tmp.
set -e
if [ "$(id -u)" = 0 ]; then
  exec unshare --mount --propagation private -- sh -c 'mount -t tmpfs tarnwell-tmp /tmp && exec "$@"' isolated "$@"
else
  exec unshare --user --map-root-user --mount --propagation private -- sh -c 'mount -t tmpfs tarnwell-tmp /tmp && exec "$@"' isolated "$@"
fi

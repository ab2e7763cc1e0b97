#!/bin/sh
# Runs "$@" in a mount namespace with a private, empty /tmp, so that nothing
# it does reaches the machine's agent sockets /tmp/cfipc0 and
# /tmp/cfipc_nonroot0.
#
# Directories under the machine's /tmp that the command needs stay visible at
# their own paths: the checkout this script belongs to, the current
# directory, and every directory in TARNWELL_ISOLATE_KEEP (separated by
# colons), such as a build directory outside the checkout. Each is bound back
# into the private /tmp from the old one, which stays reachable through an
# open descriptor after the new /tmp covers it.
set -e
checkout=$(cd "$(dirname "$0")/.." && pwd -P)
keep="$checkout:$(pwd -P):${TARNWELL_ISOLATE_KEEP:-}"

inner='
set -e
exec 3</tmp
mount -t tmpfs tarnwell-tmp /tmp
IFS=:
for dir in $TARNWELL_ISOLATE_KEEP_RESOLVED; do
  mkdir -p "$dir"
  mount --no-canonicalize --bind "/proc/self/fd/3/${dir#/tmp/}" "$dir"
done
unset IFS TARNWELL_ISOLATE_KEEP_RESOLVED
exec 3<&-
exec "$@"
'

# Only directories below /tmp need binding back; /tmp itself cannot be kept.
resolved=""
IFS=:
for dir in $keep; do
  [ -n "$dir" ] && [ -d "$dir" ] || continue
  dir=$(cd "$dir" && pwd -P)
  case "$dir" in
    /tmp) echo "isolated.sh: cannot run from /tmp itself; move the checkout or the build into a directory" >&2
          exit 1 ;;
    /tmp/*)
      case ":$resolved:" in
        *":$dir:"*) ;;
        *) resolved="$resolved${resolved:+:}$dir" ;;
      esac ;;
  esac
done
unset IFS
export TARNWELL_ISOLATE_KEEP_RESOLVED="$resolved"

if [ "$(id -u)" = 0 ]; then
  exec unshare --mount --propagation private -- sh -c "$inner" isolated "$@"
else
  exec unshare --user --map-root-user --mount --propagation private -- sh -c "$inner" isolated "$@"
fi

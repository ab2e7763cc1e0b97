#!/bin/bash
# The build strings follow the checkout at build time: a new commit restamps
# them, and a build with nothing changed leaves the stamped file untouched.
set -euo pipefail
stamp=${1:?usage: tst_buildstamp.sh STAMP_SCRIPT TEMPLATE}
template=${2:?usage: tst_buildstamp.sh STAMP_SCRIPT TEMPLATE}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
repo=$work/repo
out=$work/versions.cpp
input=$work/input.a
mkdir "$repo"
touch "$input"

git() { command git -C "$repo" -c user.name=t -c user.email=t@t -c init.defaultBranch=trunk "$@"; }
run_stamp() { cmake -DSOURCE_DIR="$repo" -DTEMPLATE="$template" -DOUTPUT="$out" -DPROJECT_VERSION=9.8.7 \
                    -DINPUTS="$input" -P "$stamp"; }
fail() { echo "FAIL: $*" >&2; exit 1; }
expect_hash() { grep -q "gitVersionHash = \"$(git rev-parse HEAD)\"" "$out" || fail "$1: $(grep gitVersionHash "$out")"; }

git init -q
git commit -q --allow-empty -m one
run_stamp
expect_hash "first stamp"
grep -q 'gitVersionBranch = "trunk"' "$out" || fail "branch not stamped"
grep -q 'projectVersion = "9.8.7"' "$out" || fail "version not stamped"

touch -d '2001-01-01' "$input"
before=$(stat -c %Y.%s "$out")
sleep 1.1
run_stamp
[ "$(stat -c %Y.%s "$out")" = "$before" ] || fail "an unchanged build rewrote the stamp"

git commit -q --allow-empty -m two
run_stamp
expect_hash "after a new commit"

git checkout -q -b other
run_stamp
grep -q 'gitVersionBranch = "other"' "$out" || fail "new branch not stamped"

before=$(grep agentBuildTimestamp "$out")
sleep 1.1
touch "$input"
run_stamp
[ "$(grep agentBuildTimestamp "$out")" != "$before" ] || fail "a rebuilt input kept the old build time"

rm -rf "$repo/.git"
run_stamp
grep -q 'gitVersionHash = "unknown"' "$out" || fail "no git: $(grep gitVersionHash "$out")"
echo PASS

#!/bin/bash
# The demo itself; expects a private /tmp (see demo.sh).
set -euo pipefail
cli=build/cli/tarnwell-cli
work=$(mktemp -d)
cp agent-sim/sample-data.json "$work/data.json"

build/agent-sim/tarnwell-agent-sim --data "$work/data.json" >"$work/agent.log" 2>&1 &
agent=$!
trap 'kill "$agent" 2>/dev/null || true; wait "$agent" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 100); do
  grep -q "^listening on" "$work/agent.log" && break
  sleep 0.05
done

run() {
  printf '$ tarnwell-cli'; printf ' %q' "$@"; printf '\n'
  set +e
  "$cli" "$@"
  printf '[exit status %d]\n\n' "$?"
  set -e
}

run -app-version
run get assettag
run options "operating system"
run templates
run templates --names
run documents servers
run get servers "Web Server" "ip address"
run set assettag AT-4711
run get assettag
run set "owner email" not-an-email
run clear assettag
run get assettag
run org-set servers "Web Server" "ip address" 10.0.0.7
run get servers "Web Server" "ip address"

#!/bin/bash
# Builds the tool, starts the stand-in agent on a copy of the sample data in a
# private /tmp (so that no real agent is disturbed), runs a few commands and
# stops the agent again.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "building into build/ ..."
bash scripts/setup.sh >/dev/null
exec tests/isolated.sh bash scripts/demo-session.sh

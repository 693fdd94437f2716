#!/usr/bin/env bash
# Builds the suite and starts the controller simulator on 127.0.0.1.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
bash scripts/build.sh build
echo "run: the console is not built yet; starting the controller simulator on 127.0.0.1 (Ctrl-C ends it)"
exec /usr/bin/python3 tools/cncsim/cncsim --host 127.0.0.1

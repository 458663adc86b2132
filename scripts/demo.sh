#!/usr/bin/env bash
# Starts the simulated demo site on loopback (127.0.0.2 and 127.0.0.3) and shows how
# to reach it. Stops the simulator on exit.
set -euo pipefail
ZV_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ZV_BUILD="${ZV_BUILD:-$ZV_ROOT/build}"
SITE="$ZV_ROOT/tools/zvsim/sites/demo.json"

"$ZV_BUILD/zvsim" --site "$SITE" --state "${TMPDIR:-/tmp}/zvsim-demo-state.json" &
SIM=$!
trap 'kill $SIM 2>/dev/null || true' EXIT
sleep 0.3

cat <<MSG
Simulated site running (zvsim, pid $SIM): LAN devices at 127.0.0.2 and 127.0.0.3.
Try, in another terminal:
  $ZV_BUILD/zvcli search --ip 127.0.0.2 --controllers --keys
  $ZV_BUILD/zvcli info 127.0.0.3=1 127.0.0.3=5
  $ZV_BUILD/zvcli --help
MSG

echo "A search of the demo site:"
"$ZV_BUILD/zvcli" search --ip 127.0.0.2 --controllers --keys || true
"$ZV_BUILD/zvcli" search --ip 127.0.0.3 --controllers || true
if [ -t 0 ]; then
  echo "Press Enter to stop the simulated site."
  read -r _
fi

#!/usr/bin/env bash
# Starts the simulated demo site on loopback (127.0.0.2 and 127.0.0.3) and opens the
# window on it; the simulator stops when the window closes.
set -euo pipefail
ZV_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ZV_BUILD="${ZV_BUILD:-$ZV_ROOT/build}"
SITE="$ZV_ROOT/tools/zvsim/sites/demo.json"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run.sh: no display found (DISPLAY is not set), so the window cannot open." >&2
  echo "        Run it in a desktop session, over 'ssh -X', or under 'xvfb-run ./run.sh'." >&2
  exit 1
fi

work="$(mktemp -d)"
"$ZV_BUILD/zvsim" --site "$SITE" --state "$work/state.json" >"$work/zvsim.log" 2>&1 &
SIM=$!
cleanup() {
  kill "$SIM" 2>/dev/null || true
  wait "$SIM" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

for _ in $(seq 50); do
  grep -q "zvsim: ready" "$work/zvsim.log" 2>/dev/null && break
  if ! kill -0 "$SIM" 2>/dev/null; then
    echo "run.sh: the simulated site did not start:" >&2
    cat "$work/zvsim.log" >&2
    exit 1
  fi
  sleep 0.1
done

cat <<MSG
Simulated site running (zvsim, pid $SIM): LAN devices at 127.0.0.2 and 127.0.0.3.
In the window press "Поиск по IP" and enter 127.0.0.2 or 127.0.0.3
(tab "Изменение сетевых настроек" lists the LAN device, tab "Обновление прошивок" its controllers).
Try, in another terminal while the window is open:
  $ZV_BUILD/zvcli search --ip 127.0.0.2 --controllers --keys
  $ZV_BUILD/zvcli info 127.0.0.3=1 127.0.0.3=5
  $ZV_BUILD/zvcli --help
MSG

"$ZV_BUILD/zvconfig"

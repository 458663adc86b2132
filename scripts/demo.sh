#!/usr/bin/env bash
# Starts the simulated demo site on loopback addresses and opens the window on it;
# the site stops when the window closes.
set -euo pipefail

ZV_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ZV_BUILD="${ZV_BUILD:-$ZV_ROOT/build}"
SITE="$ZV_ROOT/scripts/demo-site.json"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run.sh: no display found (DISPLAY is not set), so the window cannot open." >&2
  echo "        Run it in a desktop session, over 'ssh -X', or under 'xvfb-run ./run.sh'." >&2
  exit 1
fi

work="$(mktemp -d)"
"$ZV_BUILD/zvsim" --site "$SITE" --state "$work/state.json" >"$work/zvsim.log" 2>&1 &
sim=$!
cleanup() {
  kill "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

for _ in $(seq 50); do
  grep -q "zvsim: ready" "$work/zvsim.log" 2>/dev/null && break
  if ! kill -0 "$sim" 2>/dev/null; then
    echo "run.sh: the simulated site did not start:" >&2
    cat "$work/zvsim.log" >&2
    exit 1
  fi
  sleep 0.1
done

cat <<TEXT
Simulated site running (zvsim, pid $sim):
  127.0.0.2  LAN-CAN converter, controllers on bus addresses 1, 2 and 5
  127.0.0.3  controller with its own LAN port, and one more controller behind it (bus 3)
In the window press "Поиск по IP" and enter 127.0.0.2 or 127.0.0.3
(tab "Изменение сетевых настроек" lists the LAN device, tab "Обновление прошивок" its controllers).
The same site from the command line, in another terminal while the window is open:
  $ZV_BUILD/zvcli --help
TEXT

"$ZV_BUILD/zvconfig"

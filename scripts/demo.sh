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
SOAP=""
cleanup() {
  kill "$SIM" $SOAP 2>/dev/null || true
  wait "$SIM" $SOAP 2>/dev/null || true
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

# Firmware files to flash the demo site with (their content is arbitrary test data).
mkdir -p "$work/firmware"
{ printf 'HEAD'; head -c 24576 /dev/urandom; } >"$work/firmware/demo-controller.bin"
head -c 2048 /dev/urandom >"$work/firmware/demo-reader.bin"

# The access-control server of the demo: HTTPS on loopback with a self-signed certificate,
# so the window asks whether to trust it on the first import.
server="(not started: openssl or zvsoapd missing)"
if command -v openssl >/dev/null && [ -x "$ZV_BUILD/zvsoapd" ] \
   && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/key.pem" \
        -out "$work/cert.pem" -days 2 -subj /CN=zvsoapd.demo >/dev/null 2>&1; then
  "$ZV_BUILD/zvsoapd" --cert "$work/cert.pem" --key "$work/key.pem" \
    --scenario "$ZV_ROOT/tools/zvsoapd/scenarios/demo.json" --record "$work/soap.jsonl" >"$work/zvsoapd.log" 2>&1 &
  SOAP=$!
  for _ in $(seq 50); do
    grep -q "listening on" "$work/zvsoapd.log" 2>/dev/null && break
    sleep 0.1
  done
  server="$(sed -n 's/.*listening on //p' "$work/zvsoapd.log")"
fi

cat <<MSG
Simulated site running (zvsim, pid $SIM): LAN devices at 127.0.0.2 and 127.0.0.3.
In the window press "Поиск по IP" and enter 127.0.0.2 or 127.0.0.3
(tab "Изменение сетевых настроек" lists the LAN device, tab "Обновление прошивок" its controllers).
On tab "Обновление прошивок": load $work/firmware/demo-controller.bin with
"Загрузить прошивку для контроллеров" (demo-reader.bin for the readers), tick rows and
press "Прошить выбранные контроллеры"; the right mouse button on the grid offers reader data
and reboots (the readers sit on 127.0.0.3, bus 1).
Import: server $server, any login, then "Получить данные с сервера ЗВ".
Try, in another terminal while the window is open:
  $ZV_BUILD/zvcli search --ip 127.0.0.2 --controllers --keys
  $ZV_BUILD/zvcli info 127.0.0.3=1 127.0.0.3=5
  $ZV_BUILD/zvcli --help
MSG

"$ZV_BUILD/zvconfig"

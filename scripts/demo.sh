#!/usr/bin/env bash
# Starts the simulated demo site and opens the window on it; the simulator stops when the
# window closes. Given a command, runs it on the demo site instead of the window
# ("scripts/demo.sh bash": a shell on the demo's network).
#
# The site is a LAN of its own (scripts/demo-lan.sh), so that both searches, the settings
# confirmation and the range search behave as at a real site; the script starts itself again
# inside the window's network namespace for it. Where no namespace can be made, the devices
# sit on loopback addresses instead, which only a search at their addresses reaches.
set -euo pipefail
ZV_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ZV_BUILD="${ZV_BUILD:-$ZV_ROOT/build}"
SITE="$ZV_ROOT/tools/zvsim/sites/demo.json"
source "$ZV_ROOT/scripts/demo-lan.sh"

if [ $# -eq 0 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run.sh: no display found (DISPLAY is not set), so the window cannot open." >&2
  echo "        Run it in a desktop session, over 'ssh -X', or under 'xvfb-run ./run.sh'." >&2
  exit 1
fi

wait_for() {  # TRIES COMMAND...: until COMMAND succeeds, 0.1 s apart
  local tries=$1 _
  shift
  for _ in $(seq "$tries"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

lan_note=""
if [ -z "${ZV_DEMO_NETNS:-}" ]; then
  display_port=""
  if [ -n "${ZV_DEMO_LOOPBACK:-}" ]; then
    lan_note="ZV_DEMO_LOOPBACK is set"
  elif ! opts=$(zv_lan_unshare_options); then
    lan_note="no network namespace can be made here"
  elif [ $# -eq 0 ] && ! display_port=$(zv_lan_display_port); then
    lan_note="the display $DISPLAY is on another machine, which the demo's network does not reach"
  elif [ -n "$display_port" ] && ! command -v socat >/dev/null; then
    lan_note="the display $DISPLAY is reached over TCP, which needs socat"
  elif [ -z "$display_port" ]; then
    # shellcheck disable=SC2086  # the options are words
    ZV_DEMO_NETNS="$opts" exec unshare $opts -- bash "$ZV_ROOT/scripts/demo.sh" "$@"
  else
    # X over TCP: this side's relay takes the window's connections from a private unix
    # socket (its folder is the user's only) to the display's port on this machine.
    xdir="$(mktemp -d)"
    socat UNIX-LISTEN:"$xdir/x11",fork TCP:localhost:"$display_port" &
    relay=$!
    trap 'kill $relay 2>/dev/null || true; rm -rf "$xdir"' EXIT
    if ! wait_for 50 test -S "$xdir/x11"; then
      echo "run.sh: the relay to the display $DISPLAY did not start" >&2
      exit 1
    fi
    status=0
    # shellcheck disable=SC2086
    ZV_DEMO_NETNS="$opts" ZV_DEMO_X11="$xdir/x11" ZV_DEMO_X11_PORT="$display_port" \
      unshare $opts -- bash "$ZV_ROOT/scripts/demo.sh" "$@" || status=$?
    exit "$status"
  fi
fi

work="$(mktemp -d)"
pids=()
holder=""
cleanup() {
  if [ ${#pids[@]} -gt 0 ]; then
    kill "${pids[@]}" 2>/dev/null || true
    wait "${pids[@]}" 2>/dev/null || true
  fi
  if [ -n "$holder" ]; then
    kill "$holder" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

in_devices=()
if [ -n "${ZV_DEMO_NETNS:-}" ]; then
  if ! zv_lan_up "$SITE"; then
    echo "run.sh: the demo's network could not be set up: $ZV_LAN_ERROR" >&2
    holder="${ZV_LAN_DEVICES_PID:-}"
    exit 1
  fi
  holder=$ZV_LAN_DEVICES_PID
  in_devices=("${ZV_LAN_IN_DEVICES[@]}")
  site=$SITE
  if [ -n "${ZV_DEMO_X11:-}" ]; then
    # The other side of the display's relay, on the display's port of this namespace's loopback.
    socat TCP-LISTEN:"$ZV_DEMO_X11_PORT",bind=127.0.0.1,reuseaddr,fork UNIX-CONNECT:"$ZV_DEMO_X11" &
    pids+=($!)
    listening() { ss -ltn "sport = :$ZV_DEMO_X11_PORT" | grep -q LISTEN; }
    if ! wait_for 50 listening; then
      echo "run.sh: the relay to the display $DISPLAY did not start" >&2
      exit 1
    fi
  fi
else
  site="$work/site.json"
  sed -e "s/\"${ZV_LAN_NET//./\\.}\./\"127.0.0./g" -e 's/"broadcast": true/"broadcast": false/' "$SITE" >"$site"
fi
mapfile -t devices < <(zv_site_addresses "$site")

"${in_devices[@]}" "$ZV_BUILD/zvsim" --site "$site" --state "$work/state.json" >"$work/zvsim.log" 2>&1 &
SIM=$!
pids+=("$SIM")
sim_ready() {
  grep -q "zvsim: ready" "$work/zvsim.log" 2>/dev/null && return 0
  if ! kill -0 "$SIM" 2>/dev/null; then
    echo "run.sh: the simulated site did not start:" >&2
    cat "$work/zvsim.log" >&2
    exit 1
  fi
  return 1
}
if ! wait_for 100 sim_ready; then
  echo "run.sh: the simulated site did not report ready:" >&2
  cat "$work/zvsim.log" >&2
  exit 1
fi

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
  pids+=($!)
  wait_for 50 grep -q "listening on" "$work/zvsoapd.log" || true
  server="$(sed -n 's/.*listening on //p' "$work/zvsoapd.log")"
fi

if [ -n "${ZV_DEMO_NETNS:-}" ]; then
  # zvcli from another terminal, on the demo's network (the user namespace too, when there is one).
  enter=(nsenter -t $$ -n)
  [[ $ZV_DEMO_NETNS == *--user* ]] && enter=(nsenter -t $$ -U -n --preserve-credentials)
  { echo '#!/usr/bin/env bash'; printf 'exec'; printf ' %q' "${enter[@]}" -- "$ZV_BUILD/zvcli"; echo ' "$@"'; } \
    >"$work/zvcli"
  chmod +x "$work/zvcli"
  zvcli="$work/zvcli"
  search="search"
  cat <<MSG
Simulated site running (zvsim, pid $SIM) on a LAN of its own, $ZV_LAN_NET.0/24: this
computer (the window) is $ZV_LAN_COMPUTER, the LAN devices are ${devices[*]}.
In the window press "Поиск широковещательный", or "Поиск по IP" with an address or a range
such as $ZV_LAN_NET.1-$ZV_LAN_NET.20 (tab "Изменение сетевых настроек" lists the LAN devices,
tab "Обновление прошивок" their controllers). A device takes any new address; the broadcast
search finds it there, even outside the subnet.
MSG
else
  zvcli="$ZV_BUILD/zvcli"
  search="search --ip ${devices[0]}"
  cat <<MSG
Simulated site running (zvsim, pid $SIM) on loopback: LAN devices at ${devices[*]}.
($lan_note, so the broadcast search finds nothing: the devices are on loopback.)
In the window press "Поиск по IP" and enter ${devices[0]} or ${devices[1]}
(tab "Изменение сетевых настроек" lists the LAN device, tab "Обновление прошивок" its controllers).
MSG
fi
cat <<MSG
On tab "Обновление прошивок": load $work/firmware/demo-controller.bin with
"Загрузить прошивку для контроллеров" (demo-reader.bin for the readers), tick rows and
press "Прошить выбранные контроллеры"; the right mouse button on the grid offers reader data
and reboots (the readers sit on ${devices[1]}, bus 1).
Import: server $server, any login, then "Получить данные с сервера ЗВ".
Try, in another terminal while the window is open:
  $zvcli $search --controllers --keys
  $zvcli info ${devices[1]}=1 ${devices[1]}=5
  $zvcli --help
MSG

if [ $# -gt 0 ]; then
  "$@"
else
  "$ZV_BUILD/zvconfig"
fi

#!/usr/bin/env bash
# The demo as run.sh lays it out (scripts/demo.sh, with zvcli run in place of the window):
# on its LAN the broadcast search finds every LAN device of the demo site, a range search
# finds them and their controllers, and a device given a new address confirms it there and
# is found there by broadcast, also outside the subnet, from where it is brought back.
# Where namespaces cannot be made the test is skipped (exit 77).
#   demo_site_test.sh BUILD_DIR
set -euo pipefail
build=$1
root="$(cd "$(dirname "$0")/../.." && pwd)"
demo="$root/scripts/demo.sh"
export ZV_BUILD="$build"

if [ "${2:-}" = "" ]; then
  # The loopback layout is checked inside a namespace of the test's own, so that its
  # 127.0.0.x devices meet nobody else's.
  source "$root/scripts/demo-lan.sh"
  if ! opts=$(zv_lan_unshare_options); then
    echo "SKIP: cannot create a network namespace here"
    exit 77
  fi
  "$demo" bash "$0" "$build" --lan
  # shellcheck disable=SC2086  # the options are words
  unshare $opts -- bash -c 'ip link set lo up && ZV_DEMO_LOOPBACK=1 "$1" bash "$2" "$3" --loopback' \
    _ "$demo" "$0" "$build"
  echo "PASS"
  exit 0
fi

# From here on the test runs on the demo's site, in place of the window.
HOME="$(mktemp -d)"
export HOME
trap 'rm -rf "$HOME"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_eq() { [ "$1" == "$2" ] || fail "$3: expected \"$2\", got \"$1\""; }
zvcli() { "$build/zvcli" "$@" --journal -; }
# Address, MAC and interface of every LAN device a search finds, sorted.
devices() { zvcli search "$@" --csv 2>/dev/null | tr -d '\r' | sed '1d' | cut -d';' -f1,5,7 | sort; }
converter="00-03-FF-10-00-01"
lan_controller="00-03-FF-20-00-07"

if [ "$2" = --loopback ]; then
  [ -z "${ZV_DEMO_NETNS:-}" ] || fail "ZV_DEMO_LOOPBACK=1 still made the demo's LAN"
  expect_eq "$(devices --ip 127.0.0.2-127.0.0.3)" \
    "127.0.0.2;$converter;\\127.0.0.2
127.0.0.3;$lan_controller;\\127.0.0.3" "search at the loopback addresses"
  exit $((failures > 0))
fi

[ -n "${ZV_DEMO_NETNS:-}" ] || fail "the demo ran on loopback although namespaces can be made"
computer=192.168.77.10
expect_eq "$(devices)" \
  "192.168.77.2;$converter;$computer\\192.168.77.2
192.168.77.3;$lan_controller;$computer\\192.168.77.3" "broadcast search"

controllers=$(zvcli search --ip 192.168.77.1-192.168.77.20 --controllers --csv 2>/dev/null | tr -d '\r' | sed '1d' | cut -d';' -f2,3,6 | sort)
expect_eq "$controllers" \
  "192.168.77.2;1;00-03-FF-00-10-01
192.168.77.2;2;00-03-FF-00-10-02
192.168.77.2;3;00-03-FF-00-10-03
192.168.77.3;1;$lan_controller
192.168.77.3;5;00-03-FF-00-20-02" "range search with controllers"

netset() {  # FROM MAC NEW-IP [OPTIONS]: prints zvcli's last line and its exit code
  local from=$1 mac=$2 ip=$3 out status=0
  shift 3
  out=$(zvcli netset --mac "$mac" --adapter "$computer\\$from" --ip "$ip" --mask 255.255.255.0 \
          --gw 0.0.0.0 "$@" 2>&1) || status=$?
  echo "$(tail -n 1 <<<"$out") [$status]"
}

# The probe of the new address reaches the devices on the LAN.
expect_eq "$(netset 192.168.77.2 $converter 192.168.77.3)" \
  "Адрес 192.168.77.3 уже занят устройством $lan_controller [1]" "address in use"

# Any free address of the subnet is taken and confirmed there; broadcast finds it.
expect_eq "$(netset 192.168.77.2 $converter 192.168.77.50)" "$converter: Подтверждено [0]" "new address"
expect_eq "$(devices | grep -c "^192.168.77.50;$converter;$computer\\\\192.168.77.50$")" 1 \
  "broadcast search after the move"

# Outside the subnet the device cannot be confirmed from here, but broadcast still finds it,
# and a broadcast settings packet brings it back.
expect_eq "$(netset 192.168.77.50 $converter 10.0.0.5 --confirm-timeout 1)" \
  "$converter: Нет ответа по новому адресу (компьютер не в подсети нового адреса) [1]" "address outside the subnet"
expect_eq "$(devices | grep -c "^10.0.0.5;$converter;$computer\\\\10.0.0.5$")" 1 "broadcast search outside the subnet"
expect_eq "$(netset 10.0.0.5 $converter 192.168.77.2)" "$converter: Подтверждено [0]" "back into the subnet"
expect_eq "$(devices --ip 192.168.77.2)" "192.168.77.2;$converter;\\192.168.77.2" "search at the address again"

exit $((failures > 0))

# shellcheck shell=bash
# The demo's network, sourced by demo.sh: a LAN of its own, as at a site. The window
# (the operator's computer) runs in a private network namespace with one interface,
# cabled by a veth pair to a bridge (the site's switch) in the devices' namespace, which
# holds the address of every simulated LAN device. Broadcasts, ARP and every datagram
# stay inside these two namespaces; their addresses exist nowhere else.

ZV_LAN_NET=192.168.77               # the site's subnet, /24, as the demo site's addresses
ZV_LAN_COMPUTER=$ZV_LAN_NET.10      # the window's interface
ZV_LAN_ERROR=""

# unshare's options for a network namespace of this user (root: a namespace; anyone else:
# a user namespace of their own with one); fails where neither may be made.
zv_lan_unshare_options() {
  local options=(--net)
  [ "$(id -u)" -ne 0 ] && options=(--user --map-root-user --net)
  unshare "${options[@]}" true 2>/dev/null || return 1
  echo "${options[*]}"
}

# The address of every LAN device of a site file, one a line.
zv_site_addresses() {
  sed -n 's/.*"ip": *"\([0-9.]*\)".*/\1/p' "$1"
}

_zv_lan() {
  local out
  if ! out=$("$@" 2>&1); then
    ZV_LAN_ERROR="$*: $out"
    return 1
  fi
}

_zv_lan_wait_up() {  # [nsenter ...] INTERFACE: until its link is up (a veth carries nothing before)
  local _
  for _ in $(seq 100); do
    "$@" | grep -q ' state UP ' && return 0
    sleep 0.05
  done
  ZV_LAN_ERROR="${*: -1} did not come up"
  return 1
}

# Run in the window's fresh namespace: sets up the LAN for the devices of SITE. Leaves the
# devices' namespace held by ZV_LAN_DEVICES_PID (kill it to end it) and the prefix that runs
# a program there in ZV_LAN_IN_DEVICES.
zv_lan_up() {
  local site=$1 ready ip
  # Only a fresh namespace, holding nothing but its loopback: never the computer's own network.
  if [ "$(ip -o link show | wc -l)" -ne 1 ]; then
    ZV_LAN_ERROR="this is not a fresh network namespace"
    return 1
  fi
  _zv_lan ip link set lo up || return 1
  # The devices' namespace: unshare prints the pid once the namespace is made, then sleeps there.
  exec {ready}< <(exec unshare --net -- sh -c 'echo $$; exec sleep infinity')
  read -r ZV_LAN_DEVICES_PID <&"$ready" || { ZV_LAN_ERROR="the devices' namespace could not be made"; return 1; }
  exec {ready}<&-
  ZV_LAN_IN_DEVICES=(nsenter -t "$ZV_LAN_DEVICES_PID" -n --)
  local dev=("${ZV_LAN_IN_DEVICES[@]}")

  _zv_lan ip link add zv0 type veth peer name port0 netns "$ZV_LAN_DEVICES_PID" || return 1
  _zv_lan ip addr add "$ZV_LAN_COMPUTER/24" dev zv0 || return 1
  _zv_lan "${dev[@]}" ip link set lo up || return 1
  _zv_lan "${dev[@]}" ip link add lan type bridge || return 1
  _zv_lan "${dev[@]}" ip link set port0 master lan up || return 1
  for ip in $(zv_site_addresses "$site"); do
    _zv_lan "${dev[@]}" ip addr add "$ip/24" dev lan || return 1
  done
  _zv_lan "${dev[@]}" ip link set lan up || return 1
  # A device takes whatever address it is given, in the subnet or outside it, and answers
  # there (the simulator binds it): every address but the computer's is the devices' own.
  # The subnet needs a route of its own, as long as the one that the bridge's addresses make.
  _zv_lan "${dev[@]}" ip route add local default dev lo table local || return 1
  _zv_lan "${dev[@]}" ip route add local "$ZV_LAN_NET.0/24" dev lo table local || return 1
  _zv_lan "${dev[@]}" ip route add "$ZV_LAN_COMPUTER/32" dev lan table local || return 1
  _zv_lan ip link set zv0 up || return 1
  _zv_lan_wait_up ip -o link show zv0 && _zv_lan_wait_up "${dev[@]}" ip -o link show lan
}

# The window reaches a display through a unix socket (a desktop session, Wayland, xvfb-run),
# which a network namespace does not hide. X over TCP on this machine (ssh -X sets
# DISPLAY=localhost:10.0) is reached through the host's loopback, which the namespace does not
# share: prints that display's TCP port then; nothing for any other display. Fails for X over
# TCP to another machine.
zv_lan_display_port() {
  local d=${DISPLAY:-} host number
  [ -n "$d" ] || return 0
  host=${d%%:*}
  number=${d#*:}
  number=${number%%.*}
  case $host in
    "" | unix) return 0 ;;
    localhost | 127.0.0.1) [[ $number =~ ^[0-9]+$ ]] && echo $((6000 + number)) ;;
    *) return 1 ;;
  esac
}

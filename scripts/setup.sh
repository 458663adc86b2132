#!/usr/bin/env bash
# Shared set-up of run.sh and test.sh: install the Debian packages that are
# missing, then configure and build into build/.
set -euo pipefail

ZV_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ZV_BUILD="${ZV_BUILD:-$ZV_ROOT/build}"

# Build and test dependencies; the window also needs fonts with Cyrillic letters and
# Qt's own Russian texts (standard buttons, the file dialog); tshark decodes the packet
# traces in the tests (its debconf question, whether users who are not root may capture,
# keeps its default "no" under DEBIAN_FRONTEND=noninteractive); dpkg-dev gives
# dpkg-shlibdeps and dpkg-deb for the Debian package.
ZV_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev libgl1-mesa-dev libgtest-dev
             libssl-dev openssl iproute2 util-linux fonts-dejavu-core fonts-dejavu-extra ccache
             qt6-translations-l10n tshark dpkg-dev file)

# The demo's extras: socat relays an X display over TCP (ssh -X) into the demo's network.
ZV_DEMO_PACKAGES=(socat)

# CI-only extras: clang with its libFuzzer runtime for the fuzz targets of tests/fuzz.
ZV_CI_PACKAGES=(clang libclang-rt-14-dev)

zv_install_packages() {
  local missing=() p
  for p in "${ZV_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing packages: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  # wireshark-common (pulled in by tshark) asks whether users other than root may capture;
  # the answer is no, given beforehand so that the installation never stops to ask.
  echo "wireshark-common wireshark-common/install-setuid boolean false" | $sudo debconf-set-selections
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

zv_build() {
  # ccache keeps rebuilds of other checkouts of the tree (worktrees, CI clones) short;
  # paths are taken relative to the checkout so that all checkouts share one cache.
  local launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ZV_ROOT}" CCACHE_NOHASHDIR=1
  fi
  cmake -S "$ZV_ROOT" -B "$ZV_BUILD" -G Ninja "${launcher[@]}" "$@" >/dev/null
  # ZV_TARGET names one target to build instead of all (the fuzz build).
  cmake --build "$ZV_BUILD" -j "$(nproc)" ${ZV_TARGET:+--target "$ZV_TARGET"}
}

#!/usr/bin/env bash
# Installs what is missing, builds, starts the simulated demo site on a LAN of its own
# and then the program on it.
set -euo pipefail
source "$(dirname "$0")/scripts/setup.sh"
zv_install_packages "${ZV_DEMO_PACKAGES[@]}"
zv_build
exec "$ZV_ROOT/scripts/demo.sh"

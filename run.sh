#!/usr/bin/env bash
# Installs what is missing, builds, starts the simulated demo site on loopback
# and then the program.
set -euo pipefail
source "$(dirname "$0")/scripts/setup.sh"
zv_install_packages
zv_build
exec "$ZV_ROOT/scripts/demo.sh"

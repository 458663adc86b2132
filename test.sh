#!/usr/bin/env bash
# Installs what is missing, builds into build/ and runs every test in parallel.
set -euo pipefail
source "$(dirname "$0")/scripts/setup.sh"
zv_install_packages
zv_build
cd "$ZV_BUILD"
ctest --output-on-failure -j "$(( $(nproc) * 2 ))" --timeout 600 "$@"

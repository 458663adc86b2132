#!/usr/bin/env bash
# Runs every benchmark against zvsim (import_bench: zvsoapd) on loopback and prints their
# ratios.
set -euo pipefail
BUILD="${ZV_BUILD:-$(cd "$(dirname "$0")/.." && pwd)/build}"
for b in "$BUILD"/*_bench; do
  echo "== $(basename "$b")"
  "$b"
done

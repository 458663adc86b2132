#!/usr/bin/env bash
# Copies the dissector into the personal Lua plugin folder of Wireshark (and tshark),
# for machines where the Debian package is not installed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
folder=""
if command -v tshark >/dev/null; then
  folder=$(tshark -G folders 2>/dev/null | awk -F'\t+' '/^Personal Lua Plugins:/ {print $2}')
fi
folder="${folder:-$HOME/.local/lib/wireshark/plugins}"
mkdir -p "$folder"
cp "$here/zv.lua" "$folder/zv.lua"
echo "Installed $folder/zv.lua; Wireshark and tshark load it at their next start."

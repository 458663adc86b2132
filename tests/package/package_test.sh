#!/usr/bin/env bash
# Builds the Debian packages into a throw-away folder, unpacks the main one into a
# throw-away root (dpkg -x) and runs the programs from there.
#   package_test.sh CPACK_COMMAND BUILD_DIR VERSION
set -euo pipefail
cpack=$1 build=$2 version=$3

tmp=$(mktemp -d)
zvconfig_pid=""
cleanup() {
  [ -n "$zvconfig_pid" ] && kill "$zvconfig_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_eq() { [ "$1" == "$2" ] || fail "$3: expected \"$2\", got \"$1\""; }

if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1; then
  cat "$tmp/cpack.log"
  echo "FAIL: cpack"
  exit 1
fi
main="$tmp/out/zorvan-controller-config_${version}_amd64.deb"
tools="$tmp/out/zorvan-controller-config-tools_${version}_amd64.deb"
[ -f "$main" ] || { ls "$tmp/out"; echo "FAIL: no $main"; exit 1; }
[ -f "$tools" ] || { ls "$tmp/out"; echo "FAIL: no $tools"; exit 1; }

# Control fields: name, version, the Debian Qt packages among the dependencies.
expect_eq "$(dpkg-deb -f "$main" Package)" zorvan-controller-config "Package"
expect_eq "$(dpkg-deb -f "$main" Version)" "$version" "Version"
expect_eq "$(dpkg-deb -f "$main" Architecture)" amd64 "Architecture"
depends=$(dpkg-deb -f "$main" Depends)
for dep in libqt6core6 libqt6network6 libqt6gui6 libqt6widgets6 qt6-qpa-plugins; do
  [[ $depends == *"$dep"* ]] || fail "Depends lacks $dep: $depends"
done
[[ $(dpkg-deb -f "$tools" Depends) == *libqt6network6* ]] || fail "tools Depends lacks libqt6network6"

# Contents: the programs split over the two packages.
main_files=$(dpkg-deb -c "$main" | awk '{print $6}')
tools_files=$(dpkg-deb -c "$tools" | awk '{print $6}')
dissector="usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)/wireshark/plugins/zv.lua"
for f in usr/bin/zvconfig usr/bin/zvcli usr/share/applications/zvconfig.desktop \
         usr/share/icons/hicolor/scalable/apps/zvconfig.svg usr/share/man/man1/zvconfig.1.gz \
         usr/share/man/man1/zvcli.1.gz usr/share/bash-completion/completions/zvcli "$dissector"; do
  grep -qx "./$f" <<<"$main_files" || fail "main package lacks $f"
done
for f in usr/bin/zvsim usr/bin/zvsoapd; do
  grep -qx "./$f" <<<"$main_files" && fail "main package holds $f"
  grep -qx "./$f" <<<"$tools_files" || fail "tools package lacks $f"
done

root="$tmp/root"
dpkg -x "$main" "$root"

# The programs run from the unpacked root.
help=$("$root/usr/bin/zvcli" --help) || fail "zvcli --help exit status"
[[ $help == Usage:* ]] || fail "zvcli --help: $help"
[[ $help == *flash-readers* ]] || fail "zvcli --help lists no commands"
expect_eq "$("$root/usr/bin/zvcli" --version)" "zvcli $version" "zvcli --version"
export QT_QPA_PLATFORM=offscreen
expect_eq "$("$root/usr/bin/zvconfig" --version)" "zvconfig $version" "zvconfig --version"

# The window itself starts offscreen: it creates its settings folder once it is built.
home="$tmp/home"
mkdir -p "$home"
HOME="$home" XDG_CONFIG_HOME="$home/.config" "$root/usr/bin/zvconfig" >"$tmp/zvconfig.log" 2>&1 &
zvconfig_pid=$!
for _ in $(seq 300); do
  [ -d "$home/.config/ZVControllerConfig" ] && break
  kill -0 "$zvconfig_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$zvconfig_pid" 2>/dev/null && [ -d "$home/.config/ZVControllerConfig" ]; then
  kill "$zvconfig_pid"
  wait "$zvconfig_pid" 2>/dev/null || true
else
  fail "zvconfig did not start offscreen: $(cat "$tmp/zvconfig.log")"
fi
zvconfig_pid=""

# Desktop entry and icon agree; man pages carry the version; completion completes.
desktop="$root/usr/share/applications/zvconfig.desktop"
grep -qx "Exec=zvconfig" "$desktop" || fail "desktop entry Exec"
grep -qx "Icon=zvconfig" "$desktop" || fail "desktop entry Icon"
grep -q "<svg" "$root/usr/share/icons/hicolor/scalable/apps/zvconfig.svg" || fail "icon is no SVG"
for page in zvconfig zvcli; do
  text=$(gzip -dc "$root/usr/share/man/man1/$page.1.gz") || fail "$page.1.gz is no gzip file"
  [[ $text == *".TH ${page^^} 1"*"ZorvanControllerConfig $version"* ]] || fail "$page.1 heading"
  [[ $text != *"@"[A-Z_]*"@"* ]] || fail "$page.1 holds an unfilled placeholder"
done
completion=$(bash -c "source '$root/usr/share/bash-completion/completions/zvcli'
  COMP_WORDS=(zvcli fl); COMP_CWORD=1; _zvcli; echo \"\${COMPREPLY[*]}\"
  COMP_WORDS=(zvcli search --c); COMP_CWORD=2; _zvcli; echo \"\${COMPREPLY[*]}\"")
expect_eq "$completion" $'flash flash-readers\n--controllers --csv' "bash completion"

# The dissector lies where Wireshark looks for global Lua plugins, and loads.
if command -v tshark >/dev/null; then
  folder=$(HOME="$home" tshark -G folders 2>/dev/null | awk -F'\t+' '/^Global Lua Plugins:/ {print $2}')
  expect_eq "$folder/zv.lua" "/$dissector" "dissector path"
  HOME="$home" tshark -G protocols -X lua_script:"$root/$dissector" 2>/dev/null | grep -q $'\tzv$' \
    || fail "tshark does not load the packaged dissector"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "packages ok: $(basename "$main") $(basename "$tools")"

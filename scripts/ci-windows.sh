#!/usr/bin/env bash
# CI's Windows and packaging part, after scripts/test.sh: installs the cross
# compiler, Wine and the package checkers; runs scripts/test-windows.sh and
# scripts/test-windows-gui.sh (which skips without the Qt for Windows); builds
# the .deb and the win64 zip (scripts/package.sh); installs the .deb and runs
# the installed programs; checks the desktop entry and the package (lintian
# errors fail the run, its warnings are shown); unpacks the zip and runs
# bootload.exe from it under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
started=$(date +%s)
step() { echo "=== ci-windows: $1 ($(($(date +%s) - started)) s)"; }

step "install"
$SUDO apt-get install -y -qq g++-mingw-w64-x86-64-posix wine wine64 srecord binutils \
    lintian desktop-file-utils help2man dpkg-dev unzip >/dev/null

step "build and test under Wine"
bash scripts/test-windows.sh

step "the window under Wine (only where scripts/qt-windows.sh has made its Qt)"
bash scripts/test-windows-gui.sh

step "packages"
bash scripts/package.sh
deb=$(ls build/packages/bootload_*_amd64.deb)
zip=$(ls build/packages/bootload-*-win64.zip)

step "install the .deb"
$SUDO apt-get install -y -qq "./$deb" >/dev/null
trap '$SUDO apt-get remove -y -qq bootload >/dev/null 2>&1 || true' EXIT
[ "$(command -v bootload)" = /usr/bin/bootload ] || { echo "bootload is not installed in /usr/bin" >&2; exit 1; }
bootload --version
bootload-sim --version
env -u DISPLAY bootload-gui --version
bootload info firmware/samples/app.hex | tee build/packages/info-linux.txt
bootload-sim --help >/dev/null
man -w bootload bootload-sim >/dev/null
desktop-file-validate /usr/share/applications/bootload-gui.desktop
desktop-file-validate /usr/share/applications/bootload-fleet.desktop
echo "desktop entries: valid"

step "lintian"
# Errors fail the run (lintian's exit status); warnings and notes are shown.
lintian --display-info "$deb" || { echo "lintian found errors" >&2; exit 1; }
echo "lintian: no errors"

step "the win64 zip under Wine"
unpacked=$(mktemp -d)
trap '$SUDO apt-get remove -y -qq bootload >/dev/null 2>&1 || true; rm -rf "$unpacked"' EXIT
unzip -q "$zip" -d "$unpacked"
export WINEPREFIX="${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/bootload/wine}" WINEDEBUG=-all
exe=$(ls "$unpacked"/*/bootload.exe)
wine "$exe" info firmware/samples/app.hex 2>"$unpacked/wine.log" | tr -d '\r' >"$unpacked/info.txt" || {
    cat "$unpacked/wine.log" >&2
    exit 1
}
wineserver -k >/dev/null 2>&1 || true
diff "$unpacked/info.txt" build/packages/info-linux.txt
echo "$(basename "$zip"): bootload.exe info reads as the installed bootload"
rm -f build/packages/info-linux.txt

step "done"

#!/usr/bin/env bash
# CI's Windows and packaging part, after scripts/test.sh: installs the cross
# compiler, Wine and the package checkers; runs scripts/test-windows.sh and
# scripts/test-windows-gui.sh (which skips without the Qt for Windows); builds
# the .deb, the win64 zip and the Windows installer (scripts/package.sh);
# installs the .deb and runs the installed programs; checks the hardening of
# the installed programs (hardening-check), the desktop entry, the AppStream
# metadata, the bash completion, the man pages and the package (lintian errors
# and hardening notes fail the run, its other warnings and notes are shown);
# unpacks the zip and runs bootload.exe from it under Wine; installs, runs and
# uninstalls the Windows installer under Wine (scripts/test-windows-installer.sh).
# Usage: scripts/ci-windows.sh          (all of it)
#        scripts/ci-windows.sh install  (only the packages it needs)
# BOOTLOAD_WINDOWS_TESTED=1 leaves out scripts/test-windows.sh (scripts/test.sh
# runs it beside the Linux suites).
set -euo pipefail
cd "$(dirname "$0")/.."
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
started=$(date +%s)
step() { echo "=== ci-windows: $1 ($(($(date +%s) - started)) s)"; }

step "install"
$SUDO apt-get install -y -qq g++-mingw-w64-x86-64-posix wine wine64 srecord binutils \
    lintian desktop-file-utils help2man dpkg-dev unzip devscripts appstream bash-completion nsis >/dev/null
if [ "${1:-}" = install ]; then exit 0; fi

if [ -z "${BOOTLOAD_WINDOWS_TESTED:-}" ]; then
    step "build and test under Wine"
    bash scripts/test-windows.sh
fi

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
desktop-file-validate /usr/share/applications/bootload-gui.desktop
desktop-file-validate /usr/share/applications/bootload-fleet.desktop
echo "desktop entries: valid"
appstreamcli validate --no-net /usr/share/metainfo/invalid.bootload.bootload_gui.metainfo.xml

step "hardening of the installed programs"
# Control-flow protection is not asked for: Debian 12's C library start files
# carry no IBT/SHSTK property, so no program linked there has it.
hardening-check --nocfprotection /usr/bin/bootload /usr/bin/bootload-sim /usr/bin/bootload-gui

step "man pages and bash completion of the installed package"
for program in bootload bootload-sim bootload-gui; do
    page=$(man -w "$program")
    if zcat "$page" | grep -n -e "$PWD" -e 'build[^ ]*/bin/'; then
        echo "$page shows a build path (above)" >&2
        exit 1
    fi
    zcat "$page" | grep -q "^\.B $program\$" || { echo "$page: the synopsis does not name $program" >&2; exit 1; }
done
echo "man pages: bootload, bootload-sim and bootload-gui by name"
bash tests/packaging/completion_test.sh --installed

step "lintian"
# Errors fail the run (lintian's exit status), and so do notes about
# hardening; other warnings and notes are shown.
lintian --display-info "$deb" | tee build/packages/lintian.txt || { echo "lintian found errors" >&2; exit 1; }
if grep -q hardening- build/packages/lintian.txt; then
    echo "lintian: the programs lack hardening (above)" >&2
    exit 1
fi
rm -f build/packages/lintian.txt
echo "lintian: no errors, no hardening notes"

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

step "the Windows installer under Wine"
bash scripts/test-windows-installer.sh

step "done"

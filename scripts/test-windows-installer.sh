#!/usr/bin/env bash
# Tests the Windows installer (build/packages/bootload-<version>-setup.exe,
# made by scripts/package.sh windows, which this runs when it is missing)
# under Wine:
#   1. a silent install (/S) puts every file of the win64 zip into
#      C:\Program Files\bootload, with the uninstaller beside them, and the
#      version into Windows' list of installed programs (the Uninstall key:
#      DisplayName, DisplayVersion, Publisher, UninstallString,
#      InstallLocation); the Start-menu shortcuts of the two windows exist
#      exactly when the installer holds bootload-gui.exe;
#   2. bootload.exe --version from the install folder, and a whole update of
#      bootload-sim.exe by bootload.exe, both the installed ones, the flash
#      dump compared with the file's image;
#   3. a silent uninstall leaves no file or folder of the install folder, no
#      shortcut and no Uninstall key behind, and leaves the operator's data
#      under %LOCALAPPDATA%\bootload\ as it was.
# Wine's output goes to build-windows/installer-logs/ and is shown only when
# a step fails. Run it in a private network namespace when other test runs
# share the machine (tools/netns-run scripts/test-windows-installer.sh).
# Needs: wine wine64 nsis unzip srecord (scripts/ci-windows.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
logs=$root/build-windows/installer-logs

export WINEPREFIX="${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/bootload/wine}"
. scripts/wine-common.sh
# The shortcuts would otherwise become menu entries of this machine's desktop.
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"

setup=$(ls build/packages/bootload-*-setup.exe 2>/dev/null | head -n1 || true)
if [ -z "$setup" ]; then
    bash scripts/package.sh windows
    setup=$(ls build/packages/bootload-*-setup.exe)
fi
version=$(basename "$setup" -setup.exe)
version=${version#bootload-}
zip=build/packages/bootload-$version-win64.zip
rm -rf "$logs"
mkdir -p "$logs"

echo "=== installer: start the Wine prefix ($WINEPREFIX)"
work=$(mktemp -d /tmp/bootload-installer.XXXXXX)
trap 'wineserver -k >/dev/null 2>&1 || true; kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
wine_start

drive_c=$WINEPREFIX/drive_c
installed="$drive_c/Program Files/bootload"
menu="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/bootload"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\bootload'
wine_user=$(wine cmd /c 'echo %USERNAME%' 2>/dev/null | tr -d '\r')
appdata="$drive_c/users/$wine_user/AppData/Local/bootload"
# What an earlier run that failed halfway left.
rm -rf "$installed" "$menu"
wine reg delete "$key" /f >/dev/null 2>&1 || true

echo "=== installer: silent install of $(basename "$setup")"
# A silent install ends when the installer's process does.
wine "$setup" /S >"$logs/install.log" 2>&1 || { show "$logs/install.log"; fail "$(basename "$setup") /S"; }
unzip -q "$zip" -d "$work/zip"
(cd "$work/zip"/* && find . | LC_ALL=C sort) >"$work/zip.txt"
(cd "$installed" && find . ! -name uninstall.exe | LC_ALL=C sort) >"$work/installed.txt"
diff "$work/zip.txt" "$work/installed.txt" >&2 || fail "the install folder does not hold the zip's files (above: < zip, > installed)"
[ -f "$installed/uninstall.exe" ] || fail "no uninstall.exe in the install folder"
echo "C:\\Program Files\\bootload: the zip's $(grep -c . "$work/zip.txt") files and folders and uninstall.exe"

wine reg query "$key" >"$work/key.txt" 2>"$logs/reg.log" || { show "$logs/reg.log"; fail "no Uninstall key $key"; }
tr -d '\r' <"$work/key.txt" >"$work/key.clean"
reg_value() { sed -n "s/^ *$1 *REG_SZ *//p" "$work/key.clean"; }
[ "$(reg_value DisplayName)" = "bootload $version" ] || fail "DisplayName '$(reg_value DisplayName)'"
[ "$(reg_value DisplayVersion)" = "$version" ] || fail "DisplayVersion '$(reg_value DisplayVersion)'"
[ "$(reg_value Publisher)" = "bootload developers" ] || fail "Publisher '$(reg_value Publisher)'"
[ "$(reg_value InstallLocation)" = 'C:\Program Files\bootload' ] || fail "InstallLocation '$(reg_value InstallLocation)'"
[ "$(reg_value UninstallString)" = '"C:\Program Files\bootload\uninstall.exe"' ] ||
    fail "UninstallString '$(reg_value UninstallString)'"
echo "installed programs: bootload $version by bootload developers, its uninstaller and location"

if [ -f "$installed/bootload-gui.exe" ]; then
    for link in "bootload.lnk" "bootload fleet.lnk"; do
        [ -f "$menu/$link" ] || fail "no Start-menu shortcut $link"
    done
    # A shortcut keeps its arguments as UTF-16 text, its target's path also as
    # ANSI text (grep -c reads to the end: no early close under pipefail).
    strings -a -el "$menu/bootload fleet.lnk" | grep -cx -- "--fleet" >/dev/null ||
        fail "the fleet window's shortcut does not pass --fleet"
    for link in "bootload.lnk" "bootload fleet.lnk"; do
        strings -a "$menu/$link" | grep -cxF 'C:\Program Files\bootload\bootload-gui.exe' >/dev/null ||
            fail "the shortcut $link does not start C:\Program Files\bootload\bootload-gui.exe"
    done
    echo "Start menu: bootload and bootload fleet"
else
    [ ! -e "$menu" ] || fail "Start-menu shortcuts without bootload-gui.exe"
    echo "Start menu: no shortcuts (this installer has no bootload-gui.exe)"
fi

echo "=== installer: the installed programs"
check_program "$installed/bootload.exe"
check_program "$installed/bootload-sim.exe"
echo "bootload.exe and bootload-sim.exe from C:\\Program Files\\bootload: --version $version"

image=$work/image.bin
flash_image firmware/samples/app.hex "$image"
dump=$work/flash.bin
# Under Wine every loopback socket sends from 127.0.0.1: the simulator listens there.
start_sim "$work/sim.out" "$logs/sim.log" wine "$installed/bootload-sim.exe" --bind 127.0.0.1 --port 0 \
    --flash-dump "Z:${dump//\//\\}" || { show "$logs/sim.log"; fail "the installed bootload-sim.exe did not start"; }
sim=$sim_pid
wine "$installed/bootload.exe" --bind 127.0.0.1 --local-port 0 --ip "${sim_where%:*}" --port "${sim_where##*:}" \
    update "Z:${root//\//\\}\\firmware\\samples\\app.hex" >"$work/update.out" 2>"$logs/update.log" || {
    cat "$work/update.out" >&2
    show "$logs/update.log"
    fail "the installed bootload.exe: update failed"
}
kill -INT "$sim"
wait "$sim" || { show "$logs/sim.log"; fail "the installed bootload-sim.exe did not stop cleanly"; }
cmp -s "$dump" "$image" || fail "the installed programs' update: the flash differs from the file's image"
echo "update by the installed bootload.exe of the installed bootload-sim.exe: flash equals the image"

echo "=== installer: silent uninstall"
mkdir -p "$appdata"
echo "the operator's history" >"$appdata/history.db"
wine "$installed/uninstall.exe" /S >"$logs/uninstall.log" 2>&1 || { show "$logs/uninstall.log"; fail "uninstall.exe /S"; }
# The uninstaller goes on as a copy of itself in the temporary folder (so that
# it can remove its own file) and removes the key last: wait up to 60 s for it.
deadline=$((SECONDS + 60))
while wine reg query "$key" >/dev/null 2>&1 && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
if [ -e "$installed" ]; then
    find "$installed" >&2
    fail "the uninstaller left the above in the install folder"
fi
[ ! -e "$menu" ] || fail "the uninstaller left the Start-menu folder"
if wine reg query "$key" >/dev/null 2>&1; then fail "the uninstaller left the Uninstall key"; fi
[ "$(cat "$appdata/history.db")" = "the operator's history" ] || fail "the uninstaller touched %LOCALAPPDATA%\\bootload"
rm -rf "$appdata"
echo "uninstalled: no file, folder, shortcut or key left; %LOCALAPPDATA%\\bootload kept"

echo "=== installer: all passed"

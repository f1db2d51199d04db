# Shared by the scripts that test the Windows build under Wine
# (scripts/test-windows.sh, scripts/test-windows-gui.sh); sourced, not run.
# The caller sets WINEPREFIX and logs (the folder for Wine's output) first.

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine turns the command line into the Windows one with the locale's character set.
export LC_ALL=C.UTF-8

. "$(dirname "${BASH_SOURCE[0]}")/script-common.sh"

# Starts the prefix's server and services for the whole script (making the
# prefix first if needed); their output stays out of the log. Programs run
# with cmake/windows/wine-run.sh (ctest) then start nothing more.
wine_start() {
    mkdir -p "$(dirname "$WINEPREFIX")"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        wine wineboot -i >"$logs/wineboot-init.log" 2>&1 || { show "$logs/wineboot-init.log"; fail "wineboot -i"; }
    fi
    wineserver -k >/dev/null 2>&1 || true
    wineserver -p >"$logs/wineserver.log" 2>&1 || { show "$logs/wineserver.log"; fail "wineserver"; }
    wine wineboot >"$logs/wineboot.log" 2>&1 || { show "$logs/wineboot.log"; fail "wineboot"; }
    export BOOTLOAD_WINE_STARTED=1
}

# flash_image HEX OUT: the file's image in the simulator's 10 MiB flash, made
# by srec_cat (an independent reader), to compare flash dumps with.
flash_image() {
    srec_cat "$1" -intel -offset 0x80000000 -crop 0x9D000000 0x9DA00000 \
        -fill 0xFF 0x9D000000 0x9DA00000 -offset -0x9D000000 -o "$2" -binary
}

# check_program EXE: --version prints the program's name and 2.0.0.1, --help
# succeeds, and the .exe carries the version resource and the manifest.
check_program() {
    local exe=$1 p out
    p=$(basename "$exe" .exe)
    out=$(wine "$exe" --version 2>"$logs/$p-version.log") || { show "$logs/$p-version.log"; fail "$p.exe --version"; }
    [ "${out%$'\r'}" = "$p 2.0.0.1" ] || fail "$p.exe --version printed '$out'"
    wine "$exe" --help >"$logs/$p-help.log" 2>&1 || { show "$logs/$p-help.log"; fail "$p.exe --help"; }
    check_resources "$exe"
}

# check_resources EXE: the version resource and the manifest.
check_resources() {
    local exe=$1 p
    p=$(basename "$exe" .exe)
    # The resource holds the versions as UTF-16 text, the manifest as UTF-8.
    # (grep reads to the end: a pipe closed early would fail under pipefail.)
    strings -el "$exe" | grep -cx "2.0.0.1" >/dev/null || fail "$p.exe: no FileVersion 2.0.0.1"
    strings -el "$exe" | grep -cx "2.0.0.0" >/dev/null || fail "$p.exe: no ProductVersion 2.0.0.0"
    for m in 'Microsoft.Windows.Common-Controls' 'level="asInvoker"' '>UTF-8</activeCodePage>' '>true</longPathAware>'; do
        grep -qF "$m" "$exe" || fail "$p.exe: manifest lacks $m"
    done
}

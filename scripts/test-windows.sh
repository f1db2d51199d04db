#!/usr/bin/env bash
# Builds bootload for Windows (the "windows" preset, mingw-w64) and tests it
# under Wine:
#   1. the cross-built GoogleTest suites (reader, codec, client, write, verify,
#      simulator, command line), each test through Wine;
#   2. the programs' --version and their version resource and manifest;
#   3. a whole update by bootload.exe against bootload-sim.exe, and by
#      bootload.exe against the Linux bootload-sim, each checked by comparing
#      the simulator's flash dump with the file's image;
#   4. a firmware file named with backslashes, a drive letter and a folder
#      named 固件; a host that cannot be resolved.
# Wine's own output goes to files under build-windows/wine-logs/ and is shown
# only when a step fails. The Wine prefix is started once for the whole run.
#
# Run it in a private network namespace when other test runs share the machine
# (tools/netns-run scripts/test-windows.sh); the end-to-end steps bind loopback ports.
# Needs: g++-mingw-w64-x86-64-posix wine wine64 srecord (scripts/ci-windows.sh
# installs them) and a release build for the Linux bootload-sim (built here
# when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bin=$root/build-windows/bin
logs=$root/build-windows/wine-logs
started=$(date +%s)

export WINEPREFIX="${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/bootload/wine}"
. scripts/wine-common.sh

echo "=== windows: configure and build"
cmake --preset windows >/dev/null
cmake --build --preset windows -j 2
if [ ! -x build/bin/bootload-sim ]; then
    cmake --preset release >/dev/null
    cmake --build build -j 2 --target bootload bootload-sim
fi
rm -rf "$logs"
mkdir -p "$logs"

echo "=== windows: start the Wine prefix ($WINEPREFIX)"
t0=$(date +%s)
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wine_start
echo "prefix ready in $(($(date +%s) - t0)) s"

echo "=== windows: test suites under Wine"
# The soak test runs the simulator's fault mix for minutes; it runs natively in
# every Linux preset and adds nothing Windows-specific. The window's suite (when
# the window is built) runs in scripts/test-windows-gui.sh. Wine now and then
# fails to start a test program at all on a busy machine (the test fails at
# once with no output): a failed test gets one more run.
ctest --preset windows -E '^(Soak|window_test)\.' --repeat until-pass:2

wine_run() { wine "$@"; }

echo "=== windows: version information"
for p in bootload bootload-sim; do
    check_program "$bin/$p.exe"
done
echo "bootload.exe and bootload-sim.exe: --version, --help, version resource and manifest OK"

echo "=== windows: file names"
work=$(mktemp -d /tmp/bootload-windows.XXXXXX)
trap 'wineserver -k >/dev/null 2>&1 || true; kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/固件"
cp firmware/samples/app.hex "$work/固件/App.HEX"
# Z: is Wine's drive for the Linux root; the name as a Windows user types it.
winfile="Z:${work//\//\\}\\固件\\App.HEX"
build/bin/bootload info firmware/samples/app.hex >"$work/info-linux.txt"
wine_run "$bin/bootload.exe" info "$winfile" >"$work/info-windows.txt" 2>"$logs/info.log" || {
    show "$logs/info.log"
    fail "bootload.exe info $winfile"
}
tr -d '\r' <"$work/info-windows.txt" | cmp -s - "$work/info-linux.txt" || {
    diff <(tr -d '\r' <"$work/info-windows.txt") "$work/info-linux.txt" >&2 || true
    fail "bootload.exe info $winfile differs from bootload info"
}
echo "$winfile: read as on Linux"

echo "=== windows: a host that cannot be resolved"
set +e
wine_run "$bin/bootload.exe" --local-port 0 --ip no-such-controller.invalid version >"$work/host.txt" 2>&1
status=$?
set -e
cp "$work/host.txt" "$logs/host.log"
[ "$status" = 2 ] || { show "$logs/host.log"; fail "unresolvable host: exit $status, expected 2 (refused before sending)"; }
grep -q "Socket Error # 11001" "$work/host.txt" && grep -q "Host not found\." "$work/host.txt" || {
    cat "$work/host.txt" >&2
    fail "unresolvable host: no Winsock error text"
}
echo "no-such-controller.invalid: Socket Error # 11001, Host not found."

image=$work/image.bin
flash_image firmware/samples/app.hex "$image"

# update NAME SIM... : starts the simulator (its unix process id comes back
# through sim_pid), updates it with bootload.exe from the Windows file name,
# stops it with SIGINT (Wine hands it on as Ctrl+C) and compares its dump.
update() {
    local name=$1
    shift
    local dump=$work/$name.bin
    start_sim "$work/$name.sim" "$logs/$name-sim.log" "$@" --port 0 --flash-dump "$dump" ||
        { show "$logs/$name-sim.log"; fail "$name: the simulator did not start"; }
    local sim=$sim_pid where=$sim_where
    local t=$(date +%s%N)
    wine_run "$bin/bootload.exe" --bind 127.0.0.1 --local-port 0 --ip "${where%:*}" --port "${where##*:}" \
        update "$winfile" >"$work/$name.out" 2>"$logs/$name.log" || {
        cat "$work/$name.out" >&2
        show "$logs/$name.log"
        fail "$name: update failed"
    }
    local ms=$((($(date +%s%N) - t) / 1000000))
    kill -INT "$sim"
    wait "$sim" || { show "$logs/$name-sim.log"; fail "$name: the simulator did not stop cleanly"; }
    cmp -s "$dump" "$image" || fail "$name: the flash differs from the file's image"
    echo "$name: update in $ms ms, flash equals the image ($(tr -d '\r' <"$work/$name.out" | tail -n1))"
}

echo "=== windows: updates, flash compared with the image"
# Under Wine every loopback socket sends from 127.0.0.1, so the Windows
# simulator listens there; the Linux one keeps an address of its own.
update windows-sim wine "$bin/bootload-sim.exe" --bind 127.0.0.1
update linux-sim build/bin/bootload-sim --bind 127.0.0.2

echo "=== windows: all passed in $(($(date +%s) - started)) s"

#!/usr/bin/env bash
# Builds the operator window for Windows (bootload-gui.exe, the "windows"
# preset with the Qt of scripts/qt-windows.sh: the shared one when it is
# there, else the static one) and tests it under Wine:
#   1. the window's Qt Test suite, cross-built, each test through Wine
#      (offscreen platform);
#   2. bootload-gui.exe: its version resource and manifest, no DLLs
#      beyond Windows' own (with the static Qt) or beyond Windows' own, Qt's
#      and the C++ runtime's, all of them beside it (with the shared Qt); it
#      opens its window (and, with --fleet, the fleet window with a hosts file
#      and the firmware) on an Xvfb screen and closes when Windows asks it to;
#      with the shared Qt, it also opens its window alone in a folder, with
#      the Qt DLLs and plugins found in another folder (PATH, QT_PLUGIN_PATH),
#      as a user's own build of Qt would be; and from the release's folder
#      (cmake --install: what the zip and the installer hold), where every DLL
#      that a program or DLL imports is present or is Windows' own, beside the
#      licences and Qt's notice;
#   3. the window driven by the cross-built screenshot driver on the Windows
#      platform, on Xvfb: connect, load C:\firmware\app.hex, erase, write,
#      verify and run against the Linux bootload-sim; the simulator's flash
#      dump equals the file's image; the picture of the window is saved as
#      docs/screenshot-wine.png;
#   4. the fleet window driven the same way (bootload-fleet-screenshot.exe):
#      the hosts file and the firmware in their Windows form, Update all, the
#      summary line, and the flash dump equal to the file's image;
#   5. the fleet window's scan of 127.0.0.0/29, where only the simulator on
#      127.0.0.1 answers: it alone is listed, with its version, and Update all
#      updates it as above.
# Without that Qt (CI) it says that it skips, and why, and succeeds.
#
# Run it in a private network namespace when other test runs share the machine
# (tools/netns-run scripts/test-windows-gui.sh): the simulator listens on 127.0.0.1
# port 6234. Needs what scripts/test-windows.sh needs, plus xvfb, x11-utils
# and fonts-noto-cjk (the Chinese captions).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
qt_static=${BOOTLOAD_QT_WIN64_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/bootload/qt6-win64}
qt_shared=${BOOTLOAD_QT_WIN64_SHARED_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/bootload/qt6-win64-shared}
qt=$qt_static
shared=""
if [ -f "$qt_shared/lib/cmake/Qt6/Qt6Config.cmake" ]; then
    qt=$qt_shared
    shared=1
fi

if [ ! -f "$qt/lib/cmake/Qt6/Qt6Config.cmake" ]; then
    echo "test-windows-gui: SKIPPED: no Qt for Windows in $qt, so bootload-gui.exe is not built."
    echo "  scripts/qt-windows.sh builds that Qt once (30 to 40 minutes on 2 cores), too slow for CI."
    exit 0
fi

bin=$root/build-windows/bin
logs=$root/build-windows/wine-gui-logs
started=$(date +%s)
# A prefix of its own: it gets the Chinese fonts, and the window's settings
# written under Wine stay out of the command line tests' prefix.
export WINEPREFIX="${WINEPREFIX_GUI:-${XDG_CACHE_HOME:-$HOME/.cache}/bootload/wine-gui}"
. scripts/wine-common.sh

echo "=== windows-gui: configure and build (Qt from $qt)"
cmake --preset windows -DBOOTLOAD_QT_WIN64_DIR="$qt_static" -DBOOTLOAD_QT_WIN64_SHARED_DIR="$qt_shared" >"$root/build-windows-configure.log" 2>&1 || {
    show "$root/build-windows-configure.log"
    fail "cmake --preset windows"
}
grep -q "bootload-gui: building the window" "$root/build-windows-configure.log" || {
    show "$root/build-windows-configure.log"
    fail "the windows preset did not take the Qt in $qt"
}
rm -f "$root/build-windows-configure.log"
cmake --build build-windows -j 2 --target bootload-gui window_test bootload-screenshot bootload-fleet-screenshot \
    bootload bootload-sim
if [ ! -x build/bin/bootload-sim ]; then
    cmake --preset release >/dev/null
    cmake --build build -j 2 --target bootload-sim
fi
rm -rf "$logs"
mkdir -p "$logs"

work=$(mktemp -d /tmp/bootload-windows-gui.XXXXXX)
xvfb=""
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    kill $(jobs -p) 2>/dev/null || true
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

echo "=== windows-gui: Xvfb and the Wine prefix ($WINEPREFIX)"
Xvfb -displayfd 3 -screen 0 1024x768x24 -dpi 96 -nolisten tcp 3>"$work/display" 2>"$logs/xvfb.log" &
xvfb=$!
wait_for_text "$work/display" 10 || { show "$logs/xvfb.log"; fail "Xvfb did not start"; }
export DISPLAY=":$(head -n1 "$work/display")"
t0=$(date +%s)
wine_start
# Debian's Noto CJK in the prefix's font folder, and the Chinese faces that
# Windows programs ask for (Qt's fallback for Han text) mapped onto it.
fonts=$WINEPREFIX/drive_c/windows/Fonts
for f in /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc /usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc; do
    [ -f "$f" ] || fail "$f is missing (Debian: fonts-noto-cjk)"
    ln -sf "$f" "$fonts/$(basename "$f")"
done
cat >"$work/fonts.reg" <<'EOF'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"Microsoft YaHei"="Noto Sans CJK SC"
"Microsoft YaHei UI"="Noto Sans CJK SC"
"SimSun"="Noto Sans CJK SC"
"NSimSun"="Noto Sans CJK SC"
"SimHei"="Noto Sans CJK SC"
EOF
wine regedit /S "$(winepath -w "$work/fonts.reg")" >"$logs/regedit.log" 2>&1 || { show "$logs/regedit.log"; fail "regedit"; }
echo "display $DISPLAY, prefix ready in $(($(date +%s) - t0)) s"

if [ -z "${BOOTLOAD_SKIP_SUITE:-}" ]; then  # set it to rerun only what follows
    echo "=== windows-gui: the window's test suite under Wine"
    ctest --test-dir build-windows -R '^window_test\.' --output-on-failure
fi

echo "=== windows-gui: bootload-gui.exe"
gui=$bin/bootload-gui.exe
# A Windows GUI program answers --help and --version in a message box, so
# only its resources are read here.
check_resources "$gui"
# With the static Qt only Windows' own DLLs: no Qt, no compiler runtime beside
# the .exe. With the shared Qt, Qt's and the runtime's too, each beside it.
dlls=$(x86_64-w64-mingw32-objdump -p "$gui" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
for dll in $dlls; do
    case $dll in
        qt6core.dll | qt6gui.dll | qt6widgets.dll | libstdc++-6.dll | libgcc_s_seh-1.dll | libwinpthread-1.dll)
            [ -n "$shared" ] || fail "bootload-gui.exe needs $dll"
            [ -n "$(find "$bin" -maxdepth 1 -iname "$dll")" ] || fail "bootload-gui.exe needs $dll, which is not beside it"
            ;;
        qt6* | libstdc++* | libgcc* | libwinpthread* | zlib* | libpng* | libfreetype*)
            fail "bootload-gui.exe needs $dll" ;;
    esac
done
if [ -n "$shared" ]; then
    [ -f "$bin/platforms/qwindows.dll" ] || fail "no platforms/qwindows.dll beside bootload-gui.exe"
fi
echo "bootload-gui.exe: $(du -h "$gui" | cut -f1), version resource, manifest; DLLs: $(echo $dlls)"

# Starts bootload-gui.exe with the arguments after LOG and TITLE, waits for a
# window whose X name holds TITLE, and closes it as Windows asks a program to
# close (WM_CLOSE), the way the operator's close does.
show_and_close() {
    local log=$1 title=$2
    shift 2
    wine "$gui" "$@" >"$log" 2>&1 &
    local pid=$!
    for _ in $(seq 300); do
        xwininfo -root -tree 2>/dev/null | grep -qF "$title" && break
        sleep 0.1
    done
    xwininfo -root -tree | grep -qF "$title" || { show "$log"; fail "bootload-gui.exe $* showed no window '$title'"; }
    wine taskkill /IM bootload-gui.exe >"$logs/taskkill.log" 2>&1 || { show "$logs/taskkill.log"; fail "taskkill"; }
    wait "$pid" || { show "$log"; fail "bootload-gui.exe $* did not end cleanly"; }
    echo "bootload-gui.exe $*: window '$title' shown on $DISPLAY, closed on request"
}

# The caption's Latin part (the X name of a Wine window may be in another encoding).
show_and_close "$logs/gui.log" 'Update firmware tool"' --bind 127.0.0.1

if [ -n "$shared" ]; then
    # A user's own Qt: bootload-gui.exe alone in a folder, Qt's DLLs, the
    # runtime's and the platform plugin in another, found through PATH and
    # QT_PLUGIN_PATH (as a rebuilt Qt6Widgets.dll swapped in would be).
    alone=$(mktemp -d /tmp/bootload-gui-alone.XXXXXX)
    mkdir -p "$alone/app" "$alone/qt/plugins/platforms"
    cp "$gui" "$alone/app/"
    cp "$bin"/Qt6Core.dll "$bin"/Qt6Gui.dll "$bin"/Qt6Widgets.dll "$bin"/lib*.dll "$alone/qt/"
    cp "$bin/platforms/qwindows.dll" "$alone/qt/plugins/platforms/"
    # (Wine hands a Unix QT_ variable to Windows programs only under the name WINEQT_...)
    WINEPATH="Z:${alone//\//\\}\\qt" WINEQT_PLUGIN_PATH="Z:${alone//\//\\}\\qt\\plugins" \
        gui=$alone/app/bootload-gui.exe show_and_close "$logs/gui-alone.log" 'Update firmware tool"' --bind 127.0.0.1
    rm -rf "$alone"
    echo "bootload-gui.exe with Qt's DLLs from another folder: the window opens"

    # The release's folder (what the zip and the installer hold): every DLL
    # that a program or a DLL in it imports is in it or is Windows' own, the
    # licences and Qt's notice are there, and the window opens from it with
    # nothing else on the DLL path.
    release=$work/release
    cmake --install build-windows --prefix "$release" >"$logs/install.log" 2>&1 || { show "$logs/install.log"; fail "cmake --install"; }
    system32=$WINEPREFIX/drive_c/windows/system32
    missing=""
    while IFS= read -r pe; do
        for dll in $(x86_64-w64-mingw32-objdump -p "$pe" | sed -n 's/^\tDLL Name: //p'); do
            [ -n "$(find "$(dirname "$pe")" "$release" -maxdepth 1 -iname "$dll")" ] && continue
            [ -n "$(find "$system32" -maxdepth 1 -iname "$dll")" ] && continue
            case $dll in api-ms-win-*) continue ;; esac  # Windows' API sets
            missing+=" ${pe#"$release"/}:$dll"
        done
    done < <(find "$release" -iname '*.exe' -o -iname '*.dll')
    [ -z "$missing" ] || fail "the release's folder lacks DLLs that its programs import:$missing"
    for f in qt.conf Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll platforms/qwindows.dll \
        licenses/LGPL-3.txt licenses/GPL-3.txt licenses/Qt-NOTICE.txt; do
        [ -f "$release/$f" ] || fail "the release's folder has no $f"
    done
    for f in Qt6Test.dll platforms/qoffscreen.dll; do
        [ ! -e "$release/$f" ] || fail "the release's folder holds the tests' $f"
    done
    grep -q "Qt 6.4.2" "$release/licenses/Qt-NOTICE.txt" || fail "Qt-NOTICE.txt does not name Qt 6.4.2"
    grep -q "qt-6.4.2-source.tar" "$release/licenses/Qt-NOTICE.txt" || fail "Qt-NOTICE.txt does not name the source archive"
    WINEPATH="" gui=$release/bootload-gui.exe show_and_close "$logs/gui-release.log" 'Update firmware tool"' --bind 127.0.0.1
    echo "the release's folder: every imported DLL there or Windows' own, licences and notice; the window opens"
fi

# The fleet window, opened with a hosts file and the firmware as an operator's shortcut would.
mkdir -p "$WINEPREFIX/drive_c/firmware"
cp firmware/samples/app.hex "$WINEPREFIX/drive_c/firmware/app.hex"
printf '127.0.0.1\r\n' >"$WINEPREFIX/drive_c/firmware/hosts.txt"
show_and_close "$logs/fleet.log" "bootload fleet" --fleet --bind 127.0.0.1 --hosts 'C:\firmware\hosts.txt' \
    'C:\firmware\app.hex'

# Stops the simulator $sim (its log LOG) so that it writes its flash to DUMP,
# and fails with WHY unless that flash equals the file's image.
stop_and_compare() {
    local log=$1 dump=$2 why=$3
    kill -INT "$sim"
    wait "$sim" || { show "$log"; fail "the simulator did not stop cleanly"; }
    cmp -s "$dump" "$image" || fail "$why"
}

echo "=== windows-gui: a whole update from the window, flash compared with the image"
# The file where a Windows operator keeps it (copied above), typed in the Windows form.
image=$work/image.bin
flash_image firmware/samples/app.hex "$image"
dump=$work/flash.bin
# The window talks to the controller's port 6234; the controller answers to
# the port it was asked from (the driver's window binds an ephemeral one).
start_sim "$work/sim.out" "$logs/sim.log" build/bin/bootload-sim --bind 127.0.0.1 --port 6234 --flash-dump "$dump" ||
    { show "$logs/sim.log"; fail "bootload-sim did not start"; }
sim=$sim_pid
shot=$root/docs/screenshot-wine.png
t=$(date +%s%N)
# The window as it shows at 96 dots per inch, with the settings' defaults.
wine "$bin/bootload-screenshot.exe" --controller 127.0.0.1 --bind 127.0.0.1 --hex 'C:\firmware\app.hex' \
    --out "$(winepath -w "$shot")" --run >"$work/session.log" 2>"$logs/session.log" || {
    tr -d '\r' <"$work/session.log" >&2
    show "$logs/session.log"
    fail "the window's session failed"
}
ms=$((($(date +%s%N) - t) / 1000000))
tr -d '\r' <"$work/session.log" | sed 's/^/  /'
stop_and_compare "$logs/sim.log" "$dump" "the flash differs from the file's image"
echo "session in $ms ms: connect, load, erase, write, verify, run; flash equals the image"
echo "wrote $shot"

# fleet_update NAME ARGS...: a simulator on 127.0.0.1 port 6234, the fleet
# window driven by bootload-fleet-screenshot.exe with ARGS (the firmware and
# the bind added), its output (without CRs) in $fleet_out; fails unless the
# last line is the summary of one controller updated and the simulator's
# flash then equals the file's image.
fleet_update() {
    local name=$1
    shift
    dump=$work/$name-flash.bin
    start_sim "$work/$name-sim.out" "$logs/$name-sim.log" build/bin/bootload-sim --bind 127.0.0.1 --port 6234 \
        --flash-dump "$dump" || { show "$logs/$name-sim.log"; fail "bootload-sim did not start"; }
    sim=$sim_pid
    wine "$bin/bootload-fleet-screenshot.exe" "$@" --hex 'C:\firmware\app.hex' --bind 127.0.0.1 \
        --out "$(winepath -w "$work/$name-wine.png")" >"$work/$name-run.log" 2>"$logs/$name-run.log" || {
        tr -d '\r' <"$work/$name-run.log" >&2
        show "$logs/$name-run.log"
        fail "the fleet window's run ($*) failed"
    }
    fleet_out=$(tr -d '\r' <"$work/$name-run.log")
    summary=$(tail -n1 <<<"$fleet_out")
    [ "$summary" = "1 of 1 succeeded, 0 failed" ] || fail "the fleet window said '$summary', not '1 of 1 succeeded, 0 failed'"
    stop_and_compare "$logs/$name-sim.log" "$dump" "the fleet window's update ($*) left a flash that differs from the file's image"
}

echo "=== windows-gui: an update from the fleet window, flash compared with the image"
# The hosts file and the firmware made above, read in their Windows form; the
# fleet window's worker updates the controller on 127.0.0.1 and the driver
# prints the window's summary line, and nothing else.
fleet_update fleet --hosts 'C:\firmware\hosts.txt'
[ "$fleet_out" = "$summary" ] || fail "the fleet window's driver printed more than the summary: '$fleet_out'"
echo "fleet window: $summary; flash equals the image"

echo "=== windows-gui: a scan from the fleet window, then an update of what it found"
# The fleet window asks 127.0.0.0/29 for versions: only the simulator on
# 127.0.0.1 answers (the others are silent or refuse, as a plant's unused
# addresses do); the one controller found is updated and its flash compared.
fleet_update scan --scan 127.0.0.0/29
sed 's/^/  /' <<<"$fleet_out"
listed=$(sed -n 's/^listed: \([^ ]*\) .*/\1/p' <<<"$fleet_out" | tr '\n' ' ')
[ "$listed" = "127.0.0.1 " ] || fail "the fleet window's scan listed '$listed', not the simulator's 127.0.0.1 alone"
grep -q '^listed: 127\.0\.0\.1 .' <<<"$fleet_out" || fail "the scan listed no bootloader version"
echo "fleet window: the scan found 127.0.0.1 alone; $summary; flash equals the image"

echo "=== windows-gui: all passed in $(($(date +%s) - started)) s"

#!/usr/bin/env bash
# Takes docs/screenshot.png: the real window on an Xvfb screen after it has
# connected to bootload-sim, loaded a firmware file, erased, written and
# verified.
#
#   scripts/screenshot.sh [OUT.png]
#
# Environment: BUILD_DIR (default build/, configured if missing),
# HEX (default firmware/samples/app.hex).
# Talks only to 127.0.0.2 (the simulator) from 127.0.0.1.
#
# The picture shows nothing of this machine: the window runs with a stand-in
# home folder (so its settings are the defaults) and reads the firmware as
# ~/firmware/app.hex. The window takes the file field's text as it is, so the
# driver runs in a folder where "~" links to that home.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build}
OUT=${1:-$ROOT/docs/screenshot.png}
HEX=${HEX:-$ROOT/firmware/samples/app.hex}
SIM_ADDR=127.0.0.2

if [ ! -f "$BUILD/build.ninja" ] && [ ! -f "$BUILD/Makefile" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$BUILD" -j2 --target bootload-sim bootload-screenshot

TMP=$(mktemp -d)
XVFB_PID=""
SIM_PID=""
cleanup() {
  [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null && wait "$SIM_PID" 2>/dev/null
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
  rm -rf "$TMP"
}
trap cleanup EXIT

. "$ROOT/scripts/script-common.sh"  # wait_for_text, start_sim

# A free display number, picked by Xvfb itself.
Xvfb -displayfd 3 -screen 0 1024x768x24 -dpi 96 -nolisten tcp 3>"$TMP/display" 2>"$TMP/xvfb.log" &
XVFB_PID=$!
wait_for_text "$TMP/display" 10 || { cat "$TMP/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }
DISPLAY=":$(head -n1 "$TMP/display")"

start_sim "$TMP/sim.out" "$TMP/sim.log" "$BUILD/bin/bootload-sim" --bind "$SIM_ADDR" --port 6234 || {
  SIM_PID=$sim_pid
  cat "$TMP/sim.log" >&2
  echo "bootload-sim did not start" >&2
  exit 1
}
SIM_PID=$sim_pid

mkdir -p "$(dirname "$OUT")"
OUT=$(cd "$(dirname "$OUT")" && pwd)/$(basename "$OUT")
HOME_DIR=$TMP/home
mkdir -p "$HOME_DIR/firmware" "$TMP/run"
cp "$HEX" "$HOME_DIR/firmware/app.hex"
ln -s "$HOME_DIR" "$TMP/run/~"
# shellcheck disable=SC2088  # "~" is the link's name, not the shell's home
(cd "$TMP/run" &&
  env -u XDG_CONFIG_HOME HOME="$HOME_DIR" DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb QT_ENABLE_HIGHDPI_SCALING=0 \
    QT_FONT_DPI=96 "$BUILD/bin/bootload-screenshot" --controller "$SIM_ADDR" --bind 127.0.0.1 \
    --hex "~/firmware/app.hex" --out "$OUT")
echo "wrote $OUT"

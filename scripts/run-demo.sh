#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds bootload and runs a whole firmware update
# against the simulated controller on this machine's loopback:
#   bootload-sim on 127.0.0.2:6234, the tool bound to 127.0.0.1:6234.
# With a display: the operator window opens; type 127.0.0.2 into the address
# field and work through steps 1 to 6 (the firmware file is
# firmware/samples/app.hex). Without one: `bootload update` runs instead.
# Stopping the window (or the update ending) stops the simulator.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${BOOTLOAD_SKIP_SETUP:-}" ]; then bash scripts/setup.sh; fi
cmake --preset release >/dev/null
# Only the programs the demo runs; the test suites build with scripts/test.sh.
DEMO_TARGETS=(bootload bootload-sim)
if [ -n "${DISPLAY:-}" ] && [ -z "${BOOTLOAD_NO_GUI:-}" ]; then DEMO_TARGETS+=(bootload-gui); fi
cmake --build --preset release -j 2 --target "${DEMO_TARGETS[@]}"

FIRMWARE=firmware/samples/app.hex
. scripts/script-common.sh  # start_sim
SIM_OUT=$(mktemp)
sim_pid=""
trap '[ -z "$sim_pid" ] || { kill $sim_pid 2>/dev/null || true; wait $sim_pid 2>/dev/null || true; }; rm -f "$SIM_OUT"' EXIT
start_sim "$SIM_OUT" build/bootload-sim.log build/bin/bootload-sim --bind 127.0.0.2 --port 6234 --log ||
  { echo "bootload-sim did not start (see build/bootload-sim.log)"; exit 1; }
echo "bootload-sim: $(cat "$SIM_OUT") (its log: build/bootload-sim.log)"

if [ -n "${DISPLAY:-}" ] && [ -z "${BOOTLOAD_NO_GUI:-}" ] && [ -x build/bin/bootload-gui ]; then
  echo "Operator window: type 127.0.0.2 as 地址(IP), then run steps 1 to 6 in order."
  echo "Firmware file for step 2: $(pwd)/$FIRMWARE"
  build/bin/bootload-gui --bind 127.0.0.1
else
  build/bin/bootload --ip 127.0.0.2 --bind 127.0.0.1 update "$FIRMWARE"
fi

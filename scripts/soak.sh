#!/usr/bin/env bash
# Soak: N seeded updates (default 1,000) against bootload-sim under every
# fault kind, in both pacings, with and without --retries 3, of blink.hex and
# of a 256 KiB file, each checked against the simulator's flash; prints a
# table by fault mix and mode and exits non-zero on any false success.
#
#   scripts/soak.sh [N]
#
# Environment: BUILD_DIR (default build, the release preset's), SOAK_SEED
# (default 1), SOAK_PARALLEL (updates at a time, default 24), SOAK_BIG_EVERY
# (one run in N takes the 256 KiB file, default 8; 0: none), SOAK_JSON (also
# write each run's result there). Builds bootload and bootload-sim first.
# Everything is sent to 127.0.0.0/8; run it under tools/netns-run where
# others use the machine too.
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS="${1:-1000}"
BUILD_DIR="${BUILD_DIR:-build}"
if [ "$BUILD_DIR" = build ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j2 --target bootload bootload-sim >/dev/null
fi
args=(--runs "$RUNS" --seed "${SOAK_SEED:-1}" --parallel "${SOAK_PARALLEL:-24}" --build-dir "$BUILD_DIR"
  --big-every "${SOAK_BIG_EVERY:-8}")
if [ -n "${SOAK_JSON:-}" ]; then args+=(--json "$SOAK_JSON"); fi
exec python3 scripts/soak.py "${args[@]}"

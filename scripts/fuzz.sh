#!/usr/bin/env bash
# Builds the libFuzzer targets with the "fuzz" preset (clang, ASan + UBSan) and
# runs each of them for the given number of seconds (default 30), as many at
# once as there are processors.
#
#   scripts/fuzz.sh [seconds]
#
# Environment: FUZZ_BUILD_DIR (default build-fuzz), FUZZ_TARGETS (default all
# targets), FUZZ_MAX_LEN (default 4096). The seed corpora in fuzz/corpus/ are
# read only; new inputs go to $FUZZ_BUILD_DIR/corpus/<target>/, crash inputs to
# $FUZZ_BUILD_DIR/artifacts/<target>/. Exits non-zero when a target crashes.
set -euo pipefail

SECONDS_PER_TARGET="${1:-30}"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${FUZZ_BUILD_DIR:-build-fuzz}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
TARGETS="${FUZZ_TARGETS:-fuzz_hex_reader fuzz_unpack_rx fuzz_host_list fuzz_sim_request fuzz_address_range}"
MAX_LEN="${FUZZ_MAX_LEN:-4096}"

cd "$ROOT"
cmake --preset fuzz -B "$BUILD" >/dev/null
# shellcheck disable=SC2086
cmake --build "$BUILD" -j2 --target $TARGETS

# The targets run side by side, one on each processor (FUZZ_JOBS; default all
# of them); each target's lines are shown in order once all have ended.
JOBS="${FUZZ_JOBS:-$(nproc)}"
run_target() {
  local t=$1 corpus="$BUILD/corpus/$1" artifacts="$BUILD/artifacts/$1"
  mkdir -p "$corpus" "$artifacts"
  "$BUILD/bin/$t" -max_total_time="$SECONDS_PER_TARGET" -max_len="$MAX_LEN" -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$corpus" "$ROOT/fuzz/corpus/$t" 2>"$BUILD/$t.log"
}
declare -A pids
for t in $TARGETS; do
  while [ "$(jobs -pr | wc -l)" -ge "$JOBS" ]; do wait -n || true; done
  run_target "$t" &
  pids[$t]=$!
done
status=0
for t in $TARGETS; do
  echo "== $t: ${SECONDS_PER_TARGET}s"
  if ! wait "${pids[$t]}"; then
    echo "!! $t crashed; see $BUILD/$t.log and $BUILD/artifacts/$t/" >&2
    tail -n 40 "$BUILD/$t.log" >&2
    status=1
  fi
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' "$BUILD/$t.log" || true
done
exit "$status"

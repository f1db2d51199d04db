#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds bootload in its release, ASan+UBSan and
# TSan configurations, and runs every test in each, after a short fuzz run;
# then the collection's tests and a slice of 50 updates of the soak
# (scripts/soak.sh); then checks formatting and runs clang-tidy; then
# cross-builds for Windows, runs the Windows suites under Wine and builds and
# checks the packages (BOOTLOAD_SKIP_WINDOWS=1 leaves that part out).
#
# The builds take the processors; the suites mostly wait on sockets and
# timers. So the three builds come first, one after the other, and then the
# three suites, the collection's tests and the soak run side by side, each in
# a network namespace of its own (tools/netns-run: its own loopback, so that
# their fixed test addresses never meet); where namespaces cannot be made,
# one after the other. Each phase prints how long the run has taken so far.
# Usage: scripts/test.sh            (all of it)
#        BOOTLOAD_SKIP_SETUP=1 ...  (packages already installed)
set -euo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)
phase() { echo "=== $1 ($(($(date +%s) - started)) s)"; }

if [ -z "${BOOTLOAD_SKIP_SETUP:-}" ]; then
  phase "setup"
  bash scripts/setup.sh
fi

phase "fuzz: short bounded run"
bash scripts/fuzz.sh "${BOOTLOAD_FUZZ_SECONDS:-20}"

for preset in tsan asan release; do
  phase "$preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j 2
done

# name command...: one job of the side-by-side part; its output goes to
# build/side-logs/NAME.log and is shown when it fails.
logs=build/side-logs
rm -rf "$logs"
mkdir -p "$logs"
names=()
pids=()
isolate=()
if tools/netns-run true 2>/dev/null; then isolate=(tools/netns-run); fi
side() {
  local name=$1
  shift
  if [ ${#isolate[@]} -eq 0 ]; then
    phase "$name (one after the other: no network namespaces here)"
    "$@" >"$logs/$name.log" 2>&1 || { cat "$logs/$name.log"; echo "=== $name FAILED" >&2; exit 1; }
    return
  fi
  "${isolate[@]}" "$@" >"$logs/$name.log" 2>&1 &
  names+=("$name")
  pids+=($!)
}
phase "side by side: the tsan, asan and release suites, the collection's tests, the soak"
for preset in tsan asan release; do side "$preset-tests" ctest --preset "$preset"; done
side ansible bash tests/ansible/run.sh
# (BUILD_DIR as a path: the soak then builds nothing, beside the release suite.)
side soak env SOAK_BIG_EVERY=0 BUILD_DIR="$PWD/build" bash scripts/soak.sh 50
failed=()
for k in "${!pids[@]}"; do
  if wait "${pids[$k]}"; then
    phase "${names[$k]}: passed"
  else
    failed+=("${names[$k]}")
  fi
done
for name in "${names[@]}"; do
  echo "--- $name (last lines; all of it in $logs/$name.log)"
  tail -n 5 "$logs/$name.log"
done
for name in "${failed[@]}"; do
  echo "=== $name FAILED; its output:"
  cat "$logs/$name.log"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "test.sh: failed: ${failed[*]}" >&2
  exit 1
fi

phase "lint: clang-format and clang-tidy"
bash scripts/lint.sh build

if [ -z "${BOOTLOAD_SKIP_WINDOWS:-}" ]; then
  phase "Windows: cross-build, tests under Wine, packages"
  bash scripts/ci-windows.sh
fi
phase "done"

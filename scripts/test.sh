#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds bootload in its TSan, ASan+UBSan and
# release configurations and runs every test in each; tests the collection
# and runs a slice of 50 updates of the soak (scripts/soak.sh); makes a short
# fuzz run; checks formatting and runs clang-tidy; cross-builds for Windows,
# runs the Windows suites under Wine and builds and checks the packages
# (BOOTLOAD_SKIP_WINDOWS=1 leaves the Windows part out).
#
# The builds take the processors; the suites mostly wait on sockets and
# timers. So the work that computes (builds, fuzzing, clang-tidy) goes one
# step after the other in the foreground, and each suite starts in the
# background as soon as its build is there: in a network namespace of its own
# (tools/netns-run: its own loopback, so that fixed test addresses never
# meet), and at the normal priority, while the foreground runs at the lowest
# (nice), so that a test that wakes takes a processor at once. Where
# namespaces cannot be made, the suites run one after the other. Each phase
# prints how long the run has taken so far; each background job's output goes
# to build/side-logs/ and is shown when it fails. The packages beyond the
# compilers and libraries install while the first build runs.
# Usage: scripts/test.sh            (all of it)
#        BOOTLOAD_SKIP_SETUP=1 ...  (packages already installed)
set -euo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)
phase() { echo "=== $1 ($(($(date +%s) - started)) s)"; }

# name command...: one job of the side-by-side part; its output goes to
# build/side-logs/NAME.log and is shown when it fails.
logs=build/side-logs
rm -rf "$logs"
mkdir -p "$logs"
names=()
pids=()
isolate=()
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
# A step that fails ends the run: the suites still running end with it.
trap 'for p in "${pids[@]}"; do kill -- "$p" 2>/dev/null || true; done' EXIT
windows=""
if [ -z "${BOOTLOAD_SKIP_WINDOWS:-}" ]; then windows=1; fi
# What the TSan build needs first; the rest (Qt, the display, the tools the
# tests run, Ansible; the cross compiler, Wine and the package checkers)
# installs while it builds, and is there before any suite starts.
installing=""
if [ -z "${BOOTLOAD_SKIP_SETUP:-}" ]; then
  phase "setup: compilers and libraries"
  bash scripts/setup.sh core
  { bash scripts/setup.sh rest && if [ -n "$windows" ]; then bash scripts/ci-windows.sh install; fi; } \
    >"$logs/install.log" 2>&1 &
  installing=$!
elif [ -n "$windows" ]; then
  bash scripts/ci-windows.sh install
fi

phase "tsan: configure and build"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j 2
if [ -n "$installing" ]; then
  phase "setup: waiting for the rest of the packages"
  wait "$installing" || { cat "$logs/install.log"; echo "=== setup FAILED" >&2; exit 1; }
fi
if tools/netns-run true 2>/dev/null; then isolate=(tools/netns-run); fi
side tsan-tests ctest --preset tsan -j 3

# From here on the foreground yields to the suites.
low=(nice -n 19)
phase "asan: configure and build (beside the tsan suite)"
cmake --preset asan >/dev/null
"${low[@]}" cmake --build --preset asan -j 2
side asan-tests ctest --preset asan -j 3

phase "release: configure and build"
cmake --preset release >/dev/null
"${low[@]}" cmake --build --preset release -j 2
side release-tests ctest --preset release -j 4
side ansible bash tests/ansible/run.sh
# (BUILD_DIR as a path: the soak then builds nothing.)
side soak env SOAK_BIG_EVERY=0 BUILD_DIR="$PWD/build" bash scripts/soak.sh 50

phase "fuzz: short bounded run"
"${low[@]}" bash scripts/fuzz.sh "${BOOTLOAD_FUZZ_SECONDS:-20}"

phase "lint: clang-format and clang-tidy"
"${low[@]}" bash scripts/lint.sh build

if [ -n "$windows" ]; then
  phase "Windows: cross-build"
  cmake --preset windows >/dev/null
  "${low[@]}" cmake --build --preset windows -j 2
  side windows-tests bash scripts/test-windows.sh
fi

phase "waiting for the suites"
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

if [ -n "$windows" ]; then
  phase "Windows: the window under Wine, packages"
  BOOTLOAD_WINDOWS_TESTED=1 bash scripts/ci-windows.sh
fi
phase "done"

#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds bootload in its release, ASan+UBSan and
# TSan configurations, and runs every test in each, after a short fuzz run;
# then a slice of 50 updates of the soak (scripts/soak.sh); then checks
# formatting and runs clang-tidy; then cross-builds for Windows,
# runs the Windows suites under Wine and builds and checks the packages
# (BOOTLOAD_SKIP_WINDOWS=1 leaves that part out).
# Usage: scripts/test.sh            (all of it)
#        BOOTLOAD_SKIP_SETUP=1 ...  (packages already installed)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${BOOTLOAD_SKIP_SETUP:-}" ]; then bash scripts/setup.sh; fi

run_preset() {
  local preset=$1
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j 2
  echo "=== $preset: test"
  ctest --preset "$preset"
}

echo "=== fuzz: short bounded run"
bash scripts/fuzz.sh "${BOOTLOAD_FUZZ_SECONDS:-20}"

run_preset tsan
run_preset asan
run_preset release

echo "=== ansible: the collection bootload.fleet on build/bin"
bash tests/ansible/run.sh
echo "=== soak: a slice of 50 updates under faults (release build)"
SOAK_BIG_EVERY=0 bash scripts/soak.sh 50

echo "=== lint: clang-format and clang-tidy"
bash scripts/lint.sh build

if [ -z "${BOOTLOAD_SKIP_WINDOWS:-}" ]; then
  echo "=== Windows: cross-build, tests under Wine, packages"
  bash scripts/ci-windows.sh
fi

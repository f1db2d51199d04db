#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds bootload in its release, ASan+UBSan and
# TSan configurations, and runs every test in each, after a short fuzz run;
# then checks formatting and runs clang-tidy.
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

echo "=== lint: clang-format and clang-tidy"
bash scripts/lint.sh build

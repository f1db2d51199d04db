#!/usr/bin/env bash
# Style and static checks on the project's own sources: clang-format (the
# committed .clang-format) over every C++ file, and clang-tidy (.clang-tidy)
# over the programs', libraries', tests' and benchmarks' sources. Any finding
# fails the run.
# Usage: scripts/lint.sh [BUILD_DIR]   (a configured build with compile_commands.json; default build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}

echo "=== clang-format"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

echo "=== clang-tidy"
if [ ! -f "$BUILD_DIR/compile_commands.json" ]; then
  echo "lint: $BUILD_DIR/compile_commands.json is missing; configure $BUILD_DIR first" >&2
  exit 2
fi
# Qt's generated sources (moc) are not ours; the regex keeps to the project's folders.
run-clang-tidy -quiet -p "$BUILD_DIR" -j "$(nproc)" \
  "$(pwd)/(platform|firmware|protocol|update|window|cli|sim|tools|tests|bench)/[^/]*(/[^/]*)?\.cpp$" >"$BUILD_DIR/clang-tidy.log" 2>&1 || {
  grep -E 'error:|warning:' "$BUILD_DIR/clang-tidy.log" | sort -u
  echo "lint: clang-tidy found the problems above (full output: $BUILD_DIR/clang-tidy.log)" >&2
  exit 1
}
echo "clang-tidy: no findings"

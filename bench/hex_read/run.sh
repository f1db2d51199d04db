#!/usr/bin/env bash
# Reading a 10 MiB firmware image in Intel HEX: THEXEditer against srec_cat.
#
#   bench/hex_read/run.sh [RUNS]     (RUNS defaults to 5)
#
# Generates bench/out/image10m.hex (10 MiB at 0x1D000000, 16-byte records,
# CR LF, ~655,000 lines) with scripts/make_hex.py unless it exists, then runs
# bench_hex_read (one read per process), `srec_cat FILE -Intel -o /dev/null
# -Binary`, and bench_hex_read with glibc's heap on huge pages, RUNS times
# each, alternating, and prints medians of the whole process: wall time,
# throughput over the file's bytes (MB = 10^6 bytes), CPU time and peak
# resident memory (/usr/bin/time -v), and the throughput ratios ours/srec_cat.
#
# Environment: BENCH_BUILD_DIR (default build) holds bin/bench_hex_read; it is
# built there when missing.
set -euo pipefail

RUNS="${1:-5}"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${BENCH_BUILD_DIR:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
BIN="$BUILD/bin/bench_hex_read"
OUT="$ROOT/bench/out"
HEX="$OUT/image10m.hex"

command -v srec_cat >/dev/null || { echo "srec_cat not found (apt-get install srecord)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time not found (apt-get install time)" >&2; exit 2; }
if [ ! -x "$BIN" ]; then
  cmake --build "$BUILD" -j2 --target bench_hex_read
fi
mkdir -p "$OUT"
if [ ! -s "$HEX" ]; then
  python3 "$ROOT/scripts/make_hex.py" --size 10485760 --record 16 --base 0x1D000000 --seed 1 --eol crlf --out "$HEX"
fi
BYTES=$(stat -c %s "$HEX")
echo "file: $HEX, $BYTES bytes, $(wc -l <"$HEX") lines"

# run NAME CMD...: one timed run; appends "wall_us peak_kib cpu_us" to $OUT/NAME.times.
run() {
  local name="$1"; shift
  local t0 t1
  t0=$(date +%s%N)
  /usr/bin/time -v -o "$OUT/$name.time" "$@" >"$OUT/$name.out" 2>&1
  t1=$(date +%s%N)
  local kib cpu
  kib=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$OUT/$name.time")
  cpu=$(awk -F': ' '/User time|System time/ {s += $2} END {printf "%d", s * 1e6}' "$OUT/$name.time")
  echo "$(( (t1 - t0) / 1000 )) $kib $cpu" >>"$OUT/$name.times"
}

rm -f "$OUT/ours.times" "$OUT/ours_thp.times" "$OUT/srec_cat.times"
cat "$HEX" >/dev/null  # into the page cache for both
for i in $(seq "$RUNS"); do
  run ours "$BIN" "$HEX" 1
  grep '^run' "$OUT/ours.out" | sed "s/^run 1/ours $i (in process)/"
  run srec_cat srec_cat "$HEX" -Intel -o /dev/null -Binary
  # The same read with glibc's heap on transparent huge pages: the list's
  # ~1.3 million small strings then cost few page faults (see README.md).
  run ours_thp env GLIBC_TUNABLES=glibc.malloc.hugetlb=1 "$BIN" "$HEX" 1
done

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
col() { cut -d' ' -f"$2" "$OUT/$1.times" | median; }

awk -v b="$BYTES" -v n="$RUNS" \
    -v o="$(col ours 1)" -v ok="$(col ours 2)" -v oc="$(col ours 3)" \
    -v h="$(col ours_thp 1)" -v hk="$(col ours_thp 2)" -v hc="$(col ours_thp 3)" \
    -v s="$(col srec_cat 1)" -v sk="$(col srec_cat 2)" -v sc="$(col srec_cat 3)" 'BEGIN {
  printf "medians of %d runs of the whole process (wall clock; CPU = user + system):\n", n
  f = "  %-30s %7.3f s  %6.1f MB/s  CPU %6.3f s  peak RSS %6.1f MiB\n"
  printf f, "bench_hex_read", o / 1e6, b / o, oc / 1e6, ok / 1024
  printf f, "srec_cat", s / 1e6, b / s, sc / 1e6, sk / 1024
  printf f, "bench_hex_read, malloc on THP", h / 1e6, b / h, hc / 1e6, hk / 1024
  printf "throughput ratio ours/srec_cat: wall %.2f, CPU %.2f (malloc on THP: wall %.2f, CPU %.2f)\n", \
    s / o, sc / oc, s / h, sc / hc
}'

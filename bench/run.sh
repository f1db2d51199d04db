#!/usr/bin/env bash
# Builds the protocol benchmarks in release and runs them, then prints their
# summaries together.
#
#   tools/netns-run bench/run.sh [info] [exchange] [write] [verify]   (none named: all four)
#
#   info      bench/info/bench_info.py: `bootload info` of a full 10 MiB image
#             against srec_info and srec_cat (time, memory per line)
#   exchange  bench_exchange: Cmd_ReadVer against bootload-sim, paced and fast
#   write     bench/write/bench_write.py: `bootload write` of 512 KiB, paced
#             and --fast, against a TFTP put of the same bytes
#   verify    bench/verify/bench_verify.py: flash image + CRC-16 of 10 MiB
#             against srec_cat
#
# Environment: BUILD_DIR (default build-bench, relative to the source tree),
# RUNS (default 5). Raw results and summaries go to bench/out/<name>/.
# Everything talks on 127.0.0.200-202 only; run it in a private network
# namespace (tools/netns-run), where the write benchmark starts its own TFTP server.
#
# Installs with apt-get (as root) what it needs beyond scripts/setup.sh:
# srecord, tftp-hpa, tftpd-hpa, time, iproute2.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD_DIR:-build-bench}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
RUNS="${RUNS:-5}"
OUT="$ROOT/bench/out"

WHICH=("$@")
[ ${#WHICH[@]} -eq 0 ] && WHICH=(info exchange write verify)
for b in "${WHICH[@]}"; do
  case "$b" in info|exchange|write|verify) ;; *) echo "bench/run.sh: unknown benchmark '$b'" >&2; exit 2 ;; esac
done
wants() { local b; for b in "${WHICH[@]}"; do [ "$b" = "$1" ] && return 0; done; return 1; }

# The peers and tools, from Debian's packages.
packages=()
if wants info || wants verify; then
  command -v srec_cat >/dev/null && command -v srec_info >/dev/null || packages+=(srecord)
  [ -x /usr/bin/time ] || packages+=(time)
fi
if wants write; then
  command -v tftp >/dev/null || packages+=(tftp-hpa)
  command -v in.tftpd >/dev/null || [ -x /usr/sbin/in.tftpd ] || packages+=(tftpd-hpa)
  command -v ip >/dev/null || packages+=(iproute2)
fi
if [ ${#packages[@]} -gt 0 ] && [ "$(id -u)" = 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${packages[@]}" >/dev/null
fi

missing=()
for tool in cmake ninja python3; do command -v "$tool" >/dev/null || missing+=("$tool"); done
if wants write; then
  command -v tftp >/dev/null || missing+=("tftp (apt-get install tftp-hpa)")
  command -v in.tftpd >/dev/null || [ -x /usr/sbin/in.tftpd ] || missing+=("in.tftpd (apt-get install tftpd-hpa)")
fi
if wants verify || wants info; then command -v srec_cat >/dev/null || missing+=("srec_cat (apt-get install srecord)"); fi
if [ ${#missing[@]} -gt 0 ]; then
  printf 'bench/run.sh: missing %s\n' "${missing[@]}" >&2
  exit 2
fi

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DBOOTLOAD_GUI=OFF -DBOOTLOAD_TESTS=OFF -DBOOTLOAD_BENCH=ON >/dev/null
cmake --build "$BUILD" -j2 --target bootload bootload-sim bench_exchange bench_pause bench_floor bench_verify

mkdir -p "$OUT"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
if wants info; then
  echo "== info"
  python3 "$ROOT/bench/info/bench_info.py" --build-dir "$BUILD" --runs "$RUNS" --out "$OUT/info"
fi
if wants exchange; then
  echo "== exchange"
  "$BUILD/bin/bench_exchange" --runs "$RUNS" --out "$OUT/exchange"
fi
if wants write; then
  echo "== write"
  python3 "$ROOT/bench/write/bench_write.py" --build-dir "$BUILD" --runs "$RUNS" --out "$OUT/write"
fi
if wants verify; then
  echo "== verify"
  python3 "$ROOT/bench/verify/bench_verify.py" --build-dir "$BUILD" --runs "$RUNS" --out "$OUT/verify"
fi

echo
echo "==================== summary ($(date '+%F %T'), load average $(cut -d' ' -f1-3 /proc/loadavg))"
for b in "${WHICH[@]}"; do
  cat "$OUT/$b/summary.txt"
done

#!/usr/bin/env bash
# Records what `bootload` sends and receives in a set of runs (single
# controller paced and --fast, each step, a paced fleet of three, a scan) through
# udp-record, one file per run in OUTDIR. Two recordings of different builds
# are the same run for run when `diff -r` finds nothing.
#   tools/udp-record/record-update.sh BINDIR OUTDIR
set -euo pipefail
bin=$(cd "$1" && pwd)
out=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
hex=$root/firmware/samples/app.hex
mkdir -p "$out"
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

"$bin/bootload-sim" --bind 127.0.0.2 --port 7100 --controllers 3 >"$work/sim.out" 2>/dev/null &
sim=$!
until [ "$(wc -l <"$work/sim.out")" -ge 3 ]; do
    kill -0 "$sim" 2>/dev/null || { echo "record-update: the simulator did not start (port 7100 taken?)" >&2; exit 1; }
    sleep 0.05
done

record() {  # NAME ARGS...: one run of bootload through the relay
    local name=$1
    shift
    rm -f "$work/relay.out"
    python3 "$here/udp-record" --out "$out/$name.txt" \
        --map 127.0.0.10:7200=127.0.0.2:7100 --map 127.0.0.11:7200=127.0.0.3:7100 \
        --map 127.0.0.12:7200=127.0.0.4:7100 >"$work/relay.out" &
    local relay=$!
    until [ -s "$work/relay.out" ]; do sleep 0.05; done
    "$bin/bootload" --port 7200 --local-port 0 "$@" >"$work/run.out" 2>&1 || { echo "$name:"; tail -3 "$work/run.out"; }
    kill -TERM "$relay"
    wait "$relay" || true
    # One controller's datagrams in their order, the controllers one after another.
    sort -s -k1,1 -o "$out/$name.txt" "$out/$name.txt"
}

record update --ip 127.0.0.10 update "$hex"
record update-fast --fast --ip 127.0.0.10 update "$hex"
for verb in version erase run; do record "$verb" --ip 127.0.0.10 "$verb"; done
for verb in write verify; do record "$verb" --ip 127.0.0.10 "$verb" "$hex"; done
record fleet --ip 127.0.0.10 --ip 127.0.0.11 --ip 127.0.0.12 update "$hex"
record scan scan 127.0.0.9-13
echo "recorded in $out"

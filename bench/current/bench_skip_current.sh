#!/usr/bin/env bash
# update of 24 simulated controllers that already hold the file, with and
# without --skip-current, each a whole bootload process; medians of RUNS.
# Run it in a private network namespace:
#   tools/netns-run bash bench/current/bench_skip_current.sh [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=${1:-build}/bin
runs=${2:-3}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
export XDG_STATE_HOME=$work/state  # the runs stay out of the user's history
hex=firmware/samples/app.hex
"$bin/bootload-sim" --bind 127.0.5.2 --port 6234 --controllers 24 --flash-file "$work/flash.bin" >/dev/null 2>&1 &
sleep 1
printf '127.0.5.%d\n' $(seq 2 25) >"$work/hosts.txt"

# timed LABEL ARGS...: the median wall time of RUNS runs, and the last summary line.
timed() {
    local label=$1 times=() i s
    shift
    for ((i = 0; i < runs; i++)); do
        s=$(date +%s%N)
        "$bin/bootload" --hosts "$work/hosts.txt" "$@" >"$work/out.txt" 2>&1
        times+=($((($(date +%s%N) - s) / 1000000)))
    done
    printf '%-28s %6d ms   %s\n' "$label" "$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")" \
        "$(tail -n1 "$work/out.txt")"
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
"$bin/bootload" --hosts "$work/hosts.txt" update "$hex" >/dev/null  # every flash holds the file from here on
timed "update" update "$hex"
timed "update --skip-current" --skip-current update "$hex"
timed "check" check "$hex"

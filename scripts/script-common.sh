# Small helpers of the test and documentation scripts; sourced, not run.

fail() {
    echo "FAILED: $*" >&2
    exit 1
}
# Prints a log file when the step that wrote it failed.
show() {
    echo "--- $1" >&2
    cat "$1" >&2 || true
}

# wait_for_text FILE SECONDS: until FILE has something in it; false on timeout.
wait_for_text() {
    local i
    for ((i = 0; i < $2 * 10; i++)); do
        [ -s "$1" ] && return 0
        sleep 0.1
    done
    return 1
}

# start_sim OUT ERR PROGRAM [ARG...]: starts the simulator (PROGRAM with its
# options, e.g. build/bin/bootload-sim --bind 127.0.0.2 --port 6234, or the
# Windows one through wine) in the background, its standard output in OUT and
# standard error in ERR, and waits up to 10 s for its "listening on ADDR:PORT"
# lines (one per controller, all printed once every socket is bound). Sets
# sim_pid (the background process) and sim_where (ADDR:PORT of the first
# controller). False when the simulator ends or the time runs out first.
start_sim() {
    local out=$1 err=$2 line i
    shift 2
    : >"$out"
    "$@" >"$out" 2>"$err" &
    sim_pid=$!
    sim_where=""
    for ((i = 0; i < 100; i++)); do
        line=$(head -n1 "$out" | tr -d '\r')
        # The whole line: the file ends with its line end.
        if [[ $line == "listening on "* && -z $(tail -c1 "$out") ]]; then
            sim_where=${line#listening on }
            return 0
        fi
        kill -0 "$sim_pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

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

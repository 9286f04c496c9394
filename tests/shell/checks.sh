# Sourced by the window tests' driver scripts: a scratch folder, the processes they started
# (stopped on exit), udevd on demand, named checks and a bounded wait.
source "$(dirname "${BASH_SOURCE[0]}")/../lib/udevd.sh"
work=$(mktemp -d)
pids=()
failures=0
cleanup() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
    udevd_stop
    rm -rf "$work"
}
start_udevd() {  # unless one answers already; the one started here stops on exit
    udevd_start || { echo "systemd-udevd did not start"; exit 1; }
}
trap cleanup EXIT
check() {  # check NAME COMMAND...
    local name=$1
    shift
    if "$@"; then echo "ok   $name"; else echo "FAIL $name"; failures=$((failures + 1)); fi
}
wait_for() {  # wait_for COMMAND...: true once COMMAND succeeds, false after 30 s
    for _ in $(seq 300); do "$@" && return 0; sleep 0.1; done
    return 1
}
finish() {  # the summary line and the exit status
    echo "$([[ $failures -eq 0 ]] && echo "all checks passed" || echo "$failures checks failed")"
    exit $((failures > 0))
}

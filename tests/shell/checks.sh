# Sourced by the window tests' driver scripts: a scratch folder, the processes they started
# (stopped on exit), udevd on demand, named checks and a bounded wait.
work=$(mktemp -d)
pids=()
udevd=
failures=0
cleanup() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
    if [[ -n $udevd ]]; then
        # Not our child: wait until it is gone, so that the next test does not find it dying.
        kill "$udevd" 2>/dev/null || true
        for _ in $(seq 100); do kill -0 "$udevd" 2>/dev/null || break; sleep 0.1; done
    fi
    rm -rf "$work"
}
start_udevd() {  # unless one runs already; the one started here stops on exit
    pgrep -x systemd-udevd >/dev/null && return 0
    /lib/systemd/systemd-udevd --daemon >/dev/null 2>&1
    udevd=$(pgrep -x systemd-udevd | head -n1)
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

# Sourced first by the benchmarks' scripts: any command that fails stops the benchmark, saying
# which (after the command's own message), so that nothing is timed on a set-up that did not
# happen. A command whose failure is expected must say so (`|| ...`, `if`).
set -Eeuo pipefail
# Command substitutions run the trap too (errtrace) but do not stop (bash clears -e in them):
# their failure is reported by the command that uses them.
trap 'bench_status=$?; ((BASH_SUBSHELL)) ||
    echo "$0: stopped: ${BASH_SOURCE[0]##*/}:$LINENO: $BASH_COMMAND (status $bench_status)" >&2' ERR

# die MESSAGE...: stops the benchmark with MESSAGE.
die() {
    echo "$0: $*" >&2
    exit 1
}

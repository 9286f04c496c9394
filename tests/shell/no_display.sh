#!/usr/bin/env bash
# With no display the run fails: exactly one "Error: " line on standard error, exit status 0.
set -euo pipefail
bin=$1
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
status=0
env -u DISPLAY -u WAYLAND_DISPLAY "$bin" >"$out" 2>"$err" || status=$?
echo "status $status; stderr:"
cat "$err"
[[ $status -eq 0 ]] || { echo "FAIL exit status $status"; exit 1; }
[[ $(wc -l <"$err") -eq 1 ]] || { echo "FAIL expected one line on stderr"; exit 1; }
grep -q '^Error: .' "$err" || { echo "FAIL the line does not start with \"Error: \""; exit 1; }
[[ ! -s $out ]] || { echo "FAIL unexpected standard output"; exit 1; }
echo "ok"

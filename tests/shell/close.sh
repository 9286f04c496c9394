#!/usr/bin/env bash
# Closing the window (run on an X display, e.g. under with-xvfb): when idle it closes at once;
# with a burn in flight a modal question comes first, whose default answer (Return) keeps the
# window open and whose "Close Anyway" (Alt+C) closes it. Usage: close.sh SHELL_WINDOW_TEST
# CLOSE_WINDOW.
set -euo pipefail
bin=$1
close_window=$2
source "$(dirname "$0")/checks.sh"
windows() { xdotool search --onlyvisible --name '^Shell test$' 2>/dev/null || true; }
count_is() { [[ $(windows | wc -l) -eq $1 ]]; }
exited() { ! kill -0 "$pid" 2>/dev/null; }
still_open() { kill -0 "$pid" 2>/dev/null && windows | grep -qx "$main"; }

# Idle: no question, the process ends.
"$bin" close-idle >"$work/idle" 2>&1 &
pid=$!
pids=("$pid")
wait_for count_is 1 || { echo "FAIL the window did not appear"; exit 1; }
sleep 1
"$close_window" "$(windows)"
check "idle: the window closes without a question" wait_for exited
wait "$pid" && grep -q "window closed" "$work/idle"
check "idle: a clean exit" test $? -eq 0
pids=()

# Busy: the question, kept open, then closed anyway.
"$bin" close-busy >"$work/busy" 2>&1 &
pid=$!
pids=("$pid")
wait_for count_is 1 || { echo "FAIL the window did not appear"; exit 1; }
main=$(windows)
sleep 1
"$close_window" "$main"
check "busy: a question appears" wait_for count_is 2
dialog=$(windows | grep -vx "$main" | head -n1)
transient=$(xprop -id "$dialog" WM_TRANSIENT_FOR | grep -o '0x[0-9a-f]*' || true)
check "busy: the question belongs to the window" test "$((transient))" -eq "$main"
check "busy: the question is modal" bash -c "xprop -id $dialog _NET_WM_STATE | grep -q MODAL"
sleep 0.5
xdotool windowfocus --sync "$dialog" key Return
check "busy: Return (Keep Open, the default) closes the question" wait_for count_is 1
sleep 1
check "busy: ... and keeps the window open" still_open

"$close_window" "$main"
check "busy: closing again asks again" wait_for count_is 2
dialog=$(windows | grep -vx "$main" | head -n1)
sleep 0.5
xdotool windowfocus --sync "$dialog" key alt+c
check "busy: Close Anyway closes the window" wait_for exited
wait "$pid" && grep -q "window closed" "$work/busy"
check "busy: a clean exit" test $? -eq 0
pids=()

finish

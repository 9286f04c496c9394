#!/usr/bin/env bash
# One window (run on an X display with a session bus, e.g. with-xvfb dbus-run-session --): a
# second start of the real binary exits with 0 and raises the first one's window over another
# window; one Vantelio window is left. Usage: single_instance.sh VANTELIO.
set -euo pipefail
bin=$1
source "$(dirname "$0")/checks.sh"
visible() { xdotool search --onlyvisible --name "$1" 2>/dev/null || true; }
appeared() { [[ -n $(visible "$1") ]]; }
# The top-level windows from the top of the stack down.
on_top() {  # on_top ID: ID is the highest mapped window of the two named
    local first
    first=$(xwininfo -root -children | grep -E "^ +0x[0-9a-f]+ \"($2|$3)\"" | head -n1 | awk '{print $1}')
    [[ $((first)) -eq $(($1)) ]]
}

[[ -n ${DBUS_SESSION_BUS_ADDRESS:-} && $DBUS_SESSION_BUS_ADDRESS != *nonexistent* ]] ||
    { echo "FAIL no session bus (run under dbus-run-session)"; exit 1; }

"$bin" >"$work/first" 2>&1 &
pids+=($!)
first=${pids[0]}
wait_for appeared '^Vantelio$' || { echo "FAIL the first window did not appear"; cat "$work/first"; exit 1; }
main=$(visible '^Vantelio$')

xmessage -name cover -title cover -geometry 1200x900+0+0 "a window over Vantelio's" &
pids+=($!)
wait_for appeared '^cover$' || { echo "FAIL the covering window did not appear"; exit 1; }
cover=$(visible '^cover$')
xdotool windowraise "$cover"
sleep 0.5
check "the other window covers Vantelio's" on_top "$cover" Vantelio cover

status=0
timeout 30 "$bin" >"$work/second" 2>&1 || status=$?
check "the second start exits with 0 (got $status)" test "$status" -eq 0
sleep 1
check "one Vantelio window on the display" test "$(visible '^Vantelio$' | wc -l)" -eq 1
check "the first process still runs" kill -0 "$first"
check "the first window is raised over the other" wait_for on_top "$main" Vantelio cover

finish

#!/usr/bin/env bash
# Files dropped on the window (run on an X display, e.g. under with-xvfb): drag_source plays a
# file manager, and xdotool drags from it onto the test window with the first mouse button, as
# a hand would. Without a window manager nothing else can start a real drag between two X
# clients: a drop target only ever sees the XDND messages of a drag source that holds the
# pointer. The page (scenario "drop") checks what reached it.
# Usage: drop.sh SHELL_WINDOW_TEST DRAG_SOURCE
set -euo pipefail
bin=$1
source_bin=$2
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL $*"
    for f in "$work"/*.out; do echo "--- $f"; cat "$f"; done
    exit 1
}
uri() { python3 -c 'import pathlib, sys; print(pathlib.Path(sys.argv[1]).as_uri())' "$1"; }

image="$work/raspios.img.xz"
spaced="$work/my image é #1.iso"
touch "$image" "$spaced"
# Two local files, then what the page must not get: a remote URL and another host's file.
"$bin" drop "$image" "$spaced" >"$work/window.out" 2>&1 &
pids+=($!)
window_pid=$!
for _ in $(seq 300); do
    grep -q "ready for drop" "$work/window.out" && break
    kill -0 "$window_pid" 2>/dev/null || fail "the test window ended early"
    sleep 0.1
done
grep -q "ready for drop" "$work/window.out" || fail "the page did not get ready"

"$source_bin" "$(uri "$image")" "$(uri "$spaced")" "https://example.com/remote.iso" \
    "file://elsewhere/srv/other.iso" >"$work/source.out" 2>&1 &
pids+=($!)
source_pid=$!
target=$(xdotool search --onlyvisible --name '^Shell test$' | head -n1)
for _ in $(seq 100); do
    xdotool search --onlyvisible --name '^Drag source$' >/dev/null 2>&1 && break
    sleep 0.1
done
eval "$(xdotool getwindowgeometry --shell "$target")"
sleep 0.5

# Press in the source, move past GTK's drag threshold, travel to the window's middle in steps
# (each one an XdndPosition the target answers), and let go there.
xdotool mousemove --sync 60 60 mousedown 1
for i in $(seq 1 20); do
    xdotool mousemove --sync $((60 + (X + WIDTH / 2 - 60) * i / 20)) $((60 + (Y + HEIGHT / 2 - 60) * i / 20))
    sleep 0.05
done
sleep 0.3
xdotool mouseup 1

source_status=0
wait "$source_pid" || source_status=$?
grep -q "data asked" "$work/source.out" || fail "the window did not take the drop"
grep -q "delete asked" "$work/source.out" && fail "the window took the drop as a move"
grep -q "drag ended copy" "$work/source.out" || fail "the drop did not end as a copy"
[[ $source_status -eq 0 ]] || fail "the drag source ended with status $source_status"

status=0
wait "$window_pid" || status=$?
pids=()
cat "$work/window.out"
exit "$status"

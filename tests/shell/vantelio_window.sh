#!/usr/bin/env bash
# The real binary in a real window (run under with-xvfb -s 1920x1080): title, size, centred,
# resizable, the page rendered, no context menu on a right click, and a clean exit with status
# 0 when the window is closed. Usage: vantelio_window.sh VANTELIO CLOSE_WINDOW SHOT_DIR; the
# screenshots are left in SHOT_DIR for a person to look at.
set -euo pipefail
bin=$1
close_window=$2
shots=$3
mkdir -p "$shots"
work=$(mktemp -d)
pid=
cleanup() {
    [[ -n $pid ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
check() {  # check NAME COMMAND...
    local name=$1
    shift
    if "$@"; then echo "ok   $name"; else echo "FAIL $name"; failures=$((failures + 1)); fi
}

# From a directory with nothing in it: the page is inside the binary.
(cd "$work" && exec "$bin") >"$work/stdout" 2>"$work/stderr" &
pid=$!

id=
for _ in $(seq 300); do
    id=$(xdotool search --onlyvisible --name '^Vantelio$' 2>/dev/null | head -n1 || true)
    [[ -n $id ]] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
[[ -n $id ]] || { echo "FAIL no window titled Vantelio"; cat "$work/stderr"; exit 1; }

eval "$(xdotool getwindowgeometry --shell "$id")"
check "titled Vantelio" test "$(xdotool getwindowname "$id")" = Vantelio
check "1024 x 768 (got ${WIDTH}x${HEIGHT})" test "$WIDTH" -eq 1024 -a "$HEIGHT" -eq 768
check "centred on 1920 x 1080 (at $X,$Y)" test "$X" -eq 448 -a "$Y" -eq 156
check "resizable: no maximum size" \
    bash -c "! xprop -id $id WM_NORMAL_HINTS | grep -q 'maximum size'"
check "has its icon" bash -c "xprop -id $id _NET_WM_ICON | grep -q 'Icon (128 x 128)'"

# Rendered: the page's white background with the wordmark and controls drawn on it. Until then
# the window shows the almost transparent background colour, which draws nearly black here.
rendered=0
for _ in $(seq 150); do
    import -window "$id" "$work/window.png"
    read -r mean deviation < <(convert "$work/window.png" -colorspace Gray \
        -format '%[fx:mean] %[fx:standard_deviation]\n' info:)
    if awk -v m="$mean" -v d="$deviation" 'BEGIN { exit !(m > 0.8 && d > 0.05) }'; then
        rendered=1
        break
    fi
    sleep 0.2
done
# Fonts swap in after the first paint; let them settle before the picture.
sleep 1
import -window root "$shots/vantelio.png"
check "the page rendered (mean ${mean:-?}, deviation ${deviation:-?})" test "$rendered" -eq 1

# A right click on the page opens no menu: no new window, nothing drawn. First wait until the
# page has stopped changing (its drive list may still be arriving).
xdotool mousemove --sync $((X + 512)) $((Y + 600))
import -window root "$work/before.png"
for _ in $(seq 30); do
    sleep 0.5
    import -window root "$work/now.png"
    [[ $(compare -metric AE "$work/before.png" "$work/now.png" null: 2>&1 || true) == 0 ]] && break
    mv "$work/now.png" "$work/before.png"
done
windows_before=$(xdotool search --onlyvisible --name '' 2>/dev/null | wc -l)
xdotool click 3
sleep 1
windows_after=$(xdotool search --onlyvisible --name '' 2>/dev/null | wc -l)
import -window root "$shots/after-right-click.png"
changed=$(compare -metric AE "$work/before.png" "$shots/after-right-click.png" null: 2>&1 || true)
check "right click: no new window ($windows_before -> $windows_after)" \
    test "$windows_after" -eq "$windows_before"
check "right click: nothing drawn ($changed pixels changed)" test "$changed" = 0

# Closing the window ends the run: status 0, nothing on standard error.
"$close_window" "$id"
status=0
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
    status=timeout
else
    wait "$pid" || status=$?
fi
pid=
check "closing the window exits with status 0 (got $status)" test "$status" = 0
check "nothing on standard error" test ! -s "$work/stderr"
[[ -s $work/stderr ]] && sed 's/^/  stderr: /' "$work/stderr" | head -20

echo "screenshots: $shots"
exit $((failures > 0))

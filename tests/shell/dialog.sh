#!/usr/bin/env bash
# The open-file dialog through the bridge (run on an X display, e.g. under with-xvfb): the test
# page opens it twice; this script cancels the first and chooses a file in the second, after
# checking that the dialog is modal and transient for the window. The second opens on a folder
# of images and other files, and the page reads what GTK's chooser lists there under each of
# the app's filters before this script chooses an image named in capitals.
set -euo pipefail
bin=$1
work=$(mktemp -d)
pid=
cleanup() {
    [[ -n $pid ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL $*"; [[ -f $work/out ]] && cat "$work/out"; exit 1; }
folder="$work/downloads"
mkdir "$folder"
(cd "$folder" && touch DEBIAN.ISO Fedora.raw.xz armbian.img.gz debian-12.iso fw.bin haos.img.zst \
    pi.zip raspios.img.xz sd.bin.bz2 x.Iso.Bz2 SHA256SUMS debian-12.iso.sha256 notes.txt src.tar.xz)

"$bin" dialog "$folder" >"$work/out" 2>&1 &
pid=$!

find_window() {  # find_window NAME-REGEX: the visible window's id, waiting for it to appear
    local id
    for _ in $(seq 300); do
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1 || true)
        [[ -n $id ]] && { echo "$id"; return 0; }
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}
gone() {  # gone ID: waits (up to 10 s) until window ID is no longer visible
    for _ in $(seq 100); do
        xdotool search --onlyvisible --name '^Open File$' 2>/dev/null | grep -qx "$1" || return 0
        sleep 0.1
    done
    return 1
}

main=$(find_window '^Shell test$') || fail "the test window did not appear"
dialog=$(find_window '^Open File$') || fail "the first dialog did not appear"
transient=$(xprop -id "$dialog" WM_TRANSIENT_FOR | grep -o '0x[0-9a-f]*' || true)
[[ $((transient)) -eq $main ]] || fail "the dialog is not transient for the window ($transient)"
xprop -id "$dialog" _NET_WM_STATE | grep -q _NET_WM_STATE_MODAL || fail "the dialog is not modal"
sleep 1
xdotool windowfocus --sync "$dialog" key Escape
gone "$dialog" || fail "Escape did not close the dialog"

# The chooser takes a moment to be ready for keys after it maps; retry until it answers.
dialog=$(find_window '^Open File$') || fail "the second dialog did not appear"
for _ in $(seq 600); do
    grep -q "listing checked" "$work/out" && break
    kill -0 "$pid" 2>/dev/null || fail "the test window ended early"
    sleep 0.1
done
for attempt in 1 2 3; do
    sleep 1
    xdotool windowfocus --sync "$dialog" key ctrl+l
    sleep 0.3
    xdotool type --delay 5 "$folder/DEBIAN.ISO"
    sleep 0.5  # let the entry's completion settle, or Return only accepts the completion
    xdotool key Return
    gone "$dialog" && break
    [[ $attempt -lt 3 ]] || fail "the dialog did not take the chosen file"
done

status=0
wait "$pid" || status=$?
pid=
cat "$work/out"
exit "$status"

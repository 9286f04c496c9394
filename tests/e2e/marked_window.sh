#!/usr/bin/env bash
# The real window in the marked test language "qps" (every text of the template marked "[...]"
# by podebug): walked through its screens, states and questions, no text it shows, no name,
# description or placeholder lacks the mark, but for data (the drive, its path and size, the
# image, percents). The helper is played by the pkexec stand-in; the stick is a loop device
# shown as a USB disk by the sysfs fixture, and a second one beside it for a two-stick burn. Root
# only.
# marked_window.sh VANTELIO CLOSE_WINDOW LOCALEDIR ARTEFACT_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
vantelio=$1 close_window=$2 localedir=$3 artefacts=$4

skip() { echo "SKIP: $*"; exit 77; }
[[ $EUID -eq 0 ]] || skip "needs root (a loop device and a mount namespace)"
[[ -f $localedir/qps/LC_MESSAGES/vantelio.mo ]] ||
    skip "no marked test language (configure with VANTELIO_PSEUDO_LOCALE=ON; needs podebug)"
for tool in unshare losetup xdotool import dbus-run-session; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || skip "python3-pyatspi is not installed"

work=$(mktemp -d /tmp/vantelio-marked.XXXXXX)
loop= other=
cleanup() {
    [[ -n $loop ]] && losetup -d "$loop"
    [[ -n $other ]] && losetup -d "$other"
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$artefacts" "$work/images" "$work/bin"

truncate -s 64M "$work/stick.disk" "$work/other.disk"
loop=$(losetup -f --show "$work/stick.disk")
other=$(losetup -f --show "$work/other.disk")
head -c 64K /dev/urandom >"$work/images/notes.txt"
# An image whose sums file beside it gives another sum: the mismatch and its question.
head -c 64K /dev/urandom >"$work/images/disk.img"
echo "$(printf '0%.0s' {1..64})  disk.img" >"$work/images/SHA256SUMS"
cp "$here/../i18n/helper-errors.txt" "$work/helper-errors.txt"

# The helper, as $work/mode says: "burn" prints its phase and progress to 42 % and stops on
# the STOP line (status 9, no sentence of its own); "refused" ends at once as pkexec does when
# not authorised (127); "restore" wipes and formats to 100 % and ejects the drive; "fail" prints
# the next line of the helper's own examples, one a code (served counts them), and fails (1), or
# for an eject that failed after a good job, completes (0).
ln -s "$here/../app/stand-in" "$work/bin/pkexec"
cat >"$work/pkexec.sh" <<'STUB'
# A save (whatever the mode): reads to 50 % and holds until the test releases it, then verifies
# and leaves the file named by its OUTPUT.
if [ "$2" = save ]; then
    echo PHASE:read
    echo PROGRESS:50
    while [ ! -e "$STANDIN_DIR/release" ]; do sleep 0.1; done
    echo PHASE:verify
    echo PROGRESS:100
    head -c 4096 /dev/zero >"$4"
    exit 0
fi
case $(cat "$STANDIN_DIR/mode") in
burn)
    echo PHASE:write
    i=0
    while [ $i -le 42 ]; do echo "PROGRESS:$i"; i=$((i + 1)); done
    read -r _
    exit 9 ;;
refused) exit 127 ;;
fail)
    n=$(cat "$STANDIN_DIR/served" 2>/dev/null || echo 0)
    # The eject's line last: its job completes, and the failures before it start from Flash.
    line=$({ grep -v -e '^#' -e '^EJECT:' "$STANDIN_DIR/helper-errors.txt"
             grep '^EJECT:' "$STANDIN_DIR/helper-errors.txt"; } | sed -n "$((n + 1))p")
    echo $((n + 1)) >"$STANDIN_DIR/served"
    case $line in
    EJECT:*)
        echo PHASE:write
        echo PROGRESS:100
        printf '%s\n' "$line"
        exit 0 ;;
    esac
    echo PHASE:write
    printf '%s\n' "$line"
    exit 1 ;;
two)
    # Two sticks ($4, $5): both written to 30 %, held until the test releases them, then the
    # second fails and the first completes.
    for d in "$4" "$5"; do echo "DRIVE:$d PHASE:write"; echo "DRIVE:$d PROGRESS:30"; done
    echo PROGRESS:30
    while [ ! -e "$STANDIN_DIR/release-two" ]; do sleep 0.1; done
    why="writing $5 failed at byte 1048576: Input/output error; the drive was changed and holds no usable data"
    fields="code=drive-write-failed drive=$5 offset=1048576 detail=Input/output%20error"
    printf 'DRIVE:%s ERROR:%s\t%s holds=no-usable-data\n' "$5" "$why" "$fields"
    echo "DRIVE:$4 PROGRESS:100"
    echo "DRIVE:$4 EJECT:done"
    echo PROGRESS:100
    echo "RESULT:$4 ok"
    echo "RESULT:$5 failed 6"
    echo "ERROR:1 of 2 drives written and verified; $5 failed: $why"
    exit 11 ;;
restore)
    echo PHASE:wipe
    for i in 20 60 100; do echo "PROGRESS:$i"; done
    echo PHASE:filesystem
    echo EJECT:done
    exit 0 ;;
esac
exit 10
STUB

unshare -m "$here/../lib/as-usb-disks" "$work/fixture" "$(basename "$loop")=Mark Stick" \
    "$(basename "$other")=Other Stick" -- \
    env -i HOME="$work" PATH="$work/bin:/usr/local/bin:/usr/bin:/bin" STANDIN_DIR="$work" \
    LANGUAGE=qps LANG=C.UTF-8 VANTELIO_LOCALEDIR="$localedir" SYSTEMD_DEVICE_VERIFY_SYSFS=0 \
    "$here/../lib/with-xvfb" -s 1920x1080 dbus-run-session -- \
    /usr/bin/python3 "$here/marked_window.py" "$vantelio" "$close_window" "$artefacts" "$work" \
    "$loop" "$other"

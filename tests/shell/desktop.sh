#!/usr/bin/env bash
# The desktop around the real window while a job writes a drive (root): a loop device shown as a
# USB stick by the sysfs fixture, the helper played by the pkexec stand-in the app tests use, and
# the desktop's services played by stand-ins on buses of the test's own (a session bus, and in
# "logind" a private system bus at a private address). desktop.py drives the page and reads the
# stand-ins' logs. Usage: desktop.sh session|logind VANTELIO SHOT_DIR; the screenshots, the
# app's output and the stand-ins' logs are left in SHOT_DIR.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mode=$1
vantelio=$2
shots=$3/$mode
mkdir -p "$shots"
[[ $EUID -eq 0 ]] || { echo "skipped: needs root (loop devices, mount namespaces)"; exit 77; }
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "skipped: python3-pyatspi is not installed"; exit 77; }
/usr/bin/python3 -c 'import dbusmock' 2>/dev/null || { echo "skipped: python3-dbusmock is not installed"; exit 77; }
work=$(mktemp -d)
loop=
stop_all() {
    [[ -z $loop ]] || losetup -d "$loop" 2>/dev/null || true
    rm -rf "$work"
}
trap stop_all EXIT

truncate -s 64M "$work/stick.disk"
mkfs.fat -F 32 "$work/stick.disk" >/dev/null
loop=$(losetup -f --show "$work/stick.disk")
mkdir "$work/images"
head -c 1M /dev/urandom >"$work/images/desk.img"

# The helper, played by the stand-in: it prints a burst of progress up to 42 %, then ends as
# $work/mode says, once the driver removes $work/hold (stop: on the STOP line; kill: never; gone:
# with the error a write or a format gets from a disk that has vanished).
mkdir "$work/bin"
ln -s "$here/../app/stand-in" "$work/bin/pkexec"
cat >"$work/pkexec.sh" <<'STUB'
# pkexec HELPER burn IMAGE DEVICE [--format] [--eject], or pkexec HELPER format DEVICE [--eject]
if [ "$2" = format ]; then dev=$3; what=formatting; else dev=$4; what=writing; fi
echo $$ >"$STANDIN_DIR/helper.pid"
echo PHASE:write
i=0
burst=
while [ $i -le 42 ]; do burst="${burst}PROGRESS:$i
"; i=$((i + 1)); done
printf '%s' "$burst"
case $(cat "$STANDIN_DIR/mode") in
stop)
    read -r _
    echo "ERROR:stopped on request while writing $dev; the drive was changed and holds no usable data"
    exit 9 ;;
kill) exec sleep 600 ;;
esac
n=0
while [ -e "$STANDIN_DIR/hold" ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n + 1)); done
case $(cat "$STANDIN_DIR/mode") in
succeed)
    for i in 60 80 100; do echo "PROGRESS:$i"; done
    exit 0 ;;
fail)
    echo "ERROR:verifying $dev failed at byte 1048576; the drive does not hold the image"
    exit 7 ;;
gone)
    echo "ERROR:$what $dev failed at byte 25165824: No such device; the drive was changed and holds no usable data"
    [ "$what" = formatting ] && exit 8
    exit 6 ;;
esac
exit 10
STUB

name=$(basename "$loop")
unshare -m bash -c '
    mount --make-rprivate /
    exec "$1/../lib/as-usb-disks" "$2/fixture" "$3=Desk Stick" -- \
        env PATH="$2/bin:$PATH" STANDIN_DIR="$2" SYSTEMD_DEVICE_VERIFY_SYSFS=0 \
        "$1/../lib/with-xvfb" dbus-run-session -- /usr/bin/python3 "$1/desktop.py" "$4" "$5" \
        "$3" "$2" "$6"
' _ "$here" "$work" "$name" "$mode" "$vantelio" "$shots"

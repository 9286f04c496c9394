#!/usr/bin/env bash
# The drive list follows plugging, in the real window (root): a loop device made a USB disk by
# the sysfs fixture is "plugged" after start-up (its fixture entry appears, and the kernel
# announces it with a burst of change events) and "unplugged" again while a listing begun before
# is still running; drives_follow.py follows ListUSB through an lsblk stand-in that it can hold,
# photographs the drop-down and reads its accessibility tree. A second loop device, not a USB
# disk, stands for the other disks of the machine, whose events the drive watch hears too.
# Usage: drives_follow.sh VANTELIO SHOT_DIR. Takes the udevd lock (ctest RESOURCE_LOCK).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
vantelio=$1
shots=$2
mkdir -p "$shots"
[[ $EUID -eq 0 ]] || { echo "skipped: needs root (loop devices, mount namespaces, udevd)"; exit 77; }
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "skipped: python3-pyatspi is not installed"; exit 77; }
source "$here/checks.sh"
loops=()
stop_all() { for l in "${loops[@]}"; do losetup -d "$l" 2>/dev/null || true; done; cleanup; }
trap stop_all EXIT

start_udevd
truncate -s 64M "$work/stick.disk"
mkfs.fat -F 32 "$work/stick.disk" >/dev/null
loop=$(losetup -f --show "$work/stick.disk")
loops+=("$loop")
truncate -s 1M "$work/other.disk"
other=$(losetup -f --show "$work/other.disk")
loops+=("$other")
udevd_process "$loop" "$other"

# lsblk runs once per USB disk that ListUSB finds: a stand-in logs the start and the end of each
# run, and while the file lsblk.hold exists (at most 30 s) it waits before running lsblk.
mkdir "$work/bin"
cat >"$work/bin/lsblk" <<STUB
#!/bin/sh
echo "start \$(date +%s.%N) \$4" >>"$work/lsblk.log"
i=0
while [ -e "$work/lsblk.hold" ] && [ \$i -lt 600 ]; do sleep 0.05; i=\$((i + 1)); done
/usr/bin/lsblk "\$@"
status=\$?
echo "end \$(date +%s.%N) \$4" >>"$work/lsblk.log"
exit \$status
STUB
chmod +x "$work/bin/lsblk"
: >"$work/lsblk.log"

name=$(basename "$loop")
unshare -m bash -c '
    mount --make-rprivate /
    exec "$1/../lib/as-usb-disks" "$2/fixture" "$3=Follow Stick" -- \
        env PATH="$2/bin:$PATH" SYSTEMD_DEVICE_VERIFY_SYSFS=0 \
        "$1/../lib/with-xvfb" dbus-run-session -- /usr/bin/python3 "$1/drives_follow.py" "$4" "$3" \
        "$2/fixture/class/$3" "$2/lsblk.log" "$2/lsblk.hold" "$6" "$5"
' _ "$here" "$work" "$name" "$vantelio" "$shots" "$(basename "$other")"

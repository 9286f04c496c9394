#!/usr/bin/env bash
# Two USB sticks written in one job from the real window: the real vantelio binary run as an
# unprivileged user, the real helper elevated once by the real pkexec through a system D-Bus and
# polkitd, two loop devices made USB disks by the sysfs fixture in a private mount namespace.
# The page is driven through its accessibility tree (several_drives.py): one drive in the
# drop-down, the other ticked under "Also write to", one question naming both, both rows to
# "Complete"; then the bytes of both drives are compared with the image here.
#
# several_drives.sh VANTELIO HELPER POLICY ARTEFACT_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [[ ${1:-} == --inside ]]; then
    # In the private mount namespace: a system bus of its own, the fixture, the driver.
    work=$2 user=$3 vantelio=$4 artefacts=$5 left=$6 right=$7
    source "$here/lib.sh"
    e2e_enter "$work" "$user" "$vantelio" "$artefacts" "$here/several_drives.py"
    status=0
    "$here/../lib/as-usb-disks" "$work/fixture" "$(basename "$left")=Left Stick" \
        "$(basename "$right")=Right Stick" -- \
        runuser -u "$user" -- env -i HOME="$work/home" USER="$user" LOGNAME="$user" \
        SHELL=/bin/bash PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 \
        SYSTEMD_DEVICE_VERIFY_SYSFS=0 "$stage/with-xvfb" dbus-run-session -- \
        /usr/bin/python3 "$stage/several_drives.py" "$stage/${vantelio##*/}" "$work/artefacts" \
        "$work/images/distro.iso" || status=$?
    exit "$status"
fi

source "$here/../lib/udevd.sh"
source "$here/lib.sh"
vantelio=$1 helper=$2 policy=$3 artefacts=$4

skip() { echo "SKIP: $*"; exit 77; }
[[ $EUID -eq 0 ]] || skip "needs root (loop devices, a mount namespace, a system bus, polkit rules)"
for tool in unshare losetup mkfs.fat dbus-daemon pkexec xdotool import runuser; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[[ -x /usr/lib/polkit-1/polkitd ]] || skip "polkitd is not installed"
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || skip "python3-pyatspi is not installed"

user=vantelio-e2e
work=$(mktemp -d /tmp/vantelio-e2e-drives.XXXXXX)
chmod 755 "$work"
mkdir -p "$artefacts"
loops=()
cleanup() {
    set +e
    udevd_stop
    e2e_uninstall
    for l in "${loops[@]}"; do losetup -d "$l"; done
    rm -rf "$work"
}
trap cleanup EXIT
e2e_install "$helper" "$policy" "$user" "$work/home"
udevd_start || { echo "systemd-udevd did not start"; exit 1; }

# Two sticks of 64 MiB holding FAT32 (so the question before erasing is asked, and no reformat
# is needed), and an image that ends mid-sector.
truncate -s 64M "$work/left.disk" "$work/right.disk"
mkfs.fat -F 32 "$work/left.disk" >/dev/null
mkfs.fat -F 32 "$work/right.disk" >/dev/null
left=$(losetup -f --show "$work/left.disk"); loops+=("$left")
right=$(losetup -f --show "$work/right.disk"); loops+=("$right")
udevd_process "$left" "$right"
install -d -o "$user" -m 755 "$work/images"
head -c $((12 * 1024 * 1024 + 12345)) /dev/urandom >"$work/images/distro.iso"
chown "$user" "$work/images/distro.iso"
echo "left drive $left, right drive $right"

set +e
unshare -m "$0" --inside "$work" "$user" "$vantelio" "$artefacts" "$left" "$right"
driver_status=$?
set -e
echo "driver exit status: $driver_status"

size=$(stat -c %s "$work/images/distro.iso")
want=$(sha256sum <"$work/images/distro.iso" | cut -d' ' -f1)
fails=0
check() { if [[ "$2" == "$3" ]]; then echo "ok: $1"; else echo "FAIL: $1"; fails=$((fails + 1)); fi; }
check "the left drive holds exactly the image" "$(head -c "$size" "$left" | sha256sum | cut -d' ' -f1)" "$want"
check "the right drive holds exactly the image" "$(head -c "$size" "$right" | sha256sum | cut -d' ' -f1)" "$want"
check "the driver saw every step on the page" "$driver_status" 0
echo "screenshots in $artefacts"
echo "several drives: $((3 - fails)) passed, $fails failed"
[[ $fails -eq 0 ]]

#!/usr/bin/env bash
# Runs inside a private mount namespace (whole_road.sh starts it with unshare -m): the three loop
# devices become USB sticks ("Fat Stick", "Ext Stick", "Win Stick") through the shared sysfs
# fixture, the ext4 stick's partition is mounted read-only on WORK/mnt, then the window driver
# runs as the test user.
#
# in_namespace.sh WORK USER VANTELIO ARTEFACT_DIR FAT_LOOP EXT_LOOP MIRRORFS WIN_LOOP
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$1 user=$2 vantelio=$3 artefacts=$4 fat=$5 ext=$6 mirrorfs=$7 win=$8
mount --make-rprivate /
mount -o ro "${ext}p1" "$work/mnt"
# Taken here, as root, once the mount is made: Cancel must leave these bytes as they are.
sha256sum <"$ext" | cut -d' ' -f1 >"$work/before-cancel.ext.sum"

# A system bus of this namespace's own, for pkexec.
source "$here/../lib/system-bus.sh"
system_bus_start
trap system_bus_stop EXIT

# The test user may not reach the checkout or the build tree (a clone in a private folder, as
# `mktemp -d` or a home folder makes): what it runs is copied into the work folder, which it
# can reach, and its screenshots are written there and copied out when it is done.
stage=$work/staged
install -d -m 755 "$stage"
install -m 755 "$vantelio" "$here/../lib/with-xvfb" "$mirrorfs" "$stage/"
install -m 644 "$here/drive_window.py" "$here/a11y.py" "$stage/"
install -d -o "$user" "$work/sync" "$work/artefacts"
mkdir -p "$artefacts"
copy_artefacts() { cp -r "$work/artefacts/." "$artefacts/" 2>/dev/null || true; }
trap 'copy_artefacts; system_bus_stop' EXIT
# The user's images also on a slow share of theirs (every read waits 30 ms, and none is
# answered while the driver holds sync/slow.hold), for a burn that is still writing when it is
# stopped from the page, however long the steps before the stop take.
install -d -o "$user" "$work/slow"
runuser -u "$user" -- env MIRRORFS_DELAY_MS=30 MIRRORFS_STALL="$work/sync/slow.hold" \
    "$stage/mirrorfs" "$work/images" "$work/slow"
# A clean environment, as a desktop session would give the user; libudev is told not to insist
# that the fixture's device folders live on the real sysfs (lsblk reads the type through it).
"$here/../lib/as-usb-disks" "$work/fixture" "$(basename "$fat")=Fat Stick" \
    "$(basename "$ext")=Ext Stick" "$(basename "$win")=Win Stick" -- \
    runuser -u "$user" -- env -i HOME="$work/home" USER="$user" LOGNAME="$user" SHELL=/bin/bash \
    PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 SYSTEMD_DEVICE_VERIFY_SYSFS=0 \
    "$stage/with-xvfb" dbus-run-session -- /usr/bin/python3 "$stage/drive_window.py" \
    "$stage/${vantelio##*/}" "$work/artefacts" "$work/sync" "$work/images" "$work/slow" &
driver=$!

# The driver pauses where the drives' bytes must be read (as root, here): it writes sync/NAME
# and waits for sync/NAME.done; both drives' sums are then in WORK/NAME.fat.sum and .ext.sum.
while kill -0 "$driver" 2>/dev/null; do
    for request in "$work"/sync/*; do
        name=${request##*/}
        [[ -e $request && $name != *.done && ! -e $request.done ]] || continue
        sha256sum <"$fat" | cut -d' ' -f1 >"$work/$name.fat.sum"
        sha256sum <"$ext" | cut -d' ' -f1 >"$work/$name.ext.sum"
        # And the FAT32 drive's start, as long as the image it was flashed with.
        head -c "$(stat -c %s "$work/images/distro.iso")" "$fat" | sha256sum | cut -d' ' -f1 \
            >"$work/$name.fat.head"
        touch "$request.done"
    done
    sleep 0.2
done
wait "$driver"

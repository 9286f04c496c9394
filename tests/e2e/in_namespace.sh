#!/usr/bin/env bash
# Runs inside a private mount namespace (whole_road.sh starts it with unshare -m). Lays a sysfs
# fixture over /sys/class/block in which the given loop devices hang below fake USB devices, the
# way the kernel lays out a USB stick, then runs the window driver as the test user.
#
# in_namespace.sh WORK USER VANTELIO ARTEFACT_DIR LOOP...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$1 user=$2 vantelio=$3 artefacts=$4
shift 4
mount --make-rprivate /

fx=$work/sysfs
mkdir -p "$fx"
mount -t tmpfs vantelio-fixture "$fx"
mkdir "$fx/block"
# Every real entry stays as it is (an absolute link to its real place).
for entry in /sys/class/block/*; do
    ln -s "$(readlink -f "$entry")" "$fx/block/$(basename "$entry")"
done
products=("Fat Stick" "Ext Stick")
i=0
for loop in "$@"; do
    name=$(basename "$loop")
    bus=$((i + 1))
    usb=$fx/devices/pci0000:00/0000:00:14.0/usb$bus/$bus-1
    blk=$usb/$bus-1:1.0/host$((20 + i))/target$((20 + i)):0:0/$((20 + i)):0:0:0/block/$name
    mkdir -p "$blk"
    echo 0781 >"$usb/idVendor"
    echo "Vantelio Test" >"$usb/manufacturer"
    echo "${products[$i]}" >"$usb/product"
    for attr in dev size ro removable uevent; do
        cat "/sys/class/block/$name/$attr" >"$blk/$attr"
    done
    rm "$fx/block/$name"
    ln -s "$blk" "$fx/block/$name"
    i=$((i + 1))
done
mount --bind "$fx/block" /sys/class/block

install -d -o "$user" "$work/sync" "$artefacts"
chown "$user" "$artefacts"
# A clean environment, as a desktop session would give the user.
runuser -u "$user" -- env -i HOME="$work/home" USER="$user" LOGNAME="$user" SHELL=/bin/bash \
    PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 \
    "$here/../lib/with-xvfb" dbus-run-session -- /usr/bin/python3 "$here/drive_window.py" \
    "$vantelio" "$artefacts" "$work/sync" "$work/images" &
driver=$!

# The driver pauses after the refused burn so that the drive's bytes can be read here (as root).
fat=$1
while kill -0 "$driver" 2>/dev/null; do
    if [[ -e $work/sync/refused && ! -e $work/sync/continue ]]; then
        sha256sum <"$fat" | cut -d' ' -f1 >"$work/fat-after-refusal.sum"
        touch "$work/sync/continue"
    fi
    sleep 0.2
done
wait "$driver"

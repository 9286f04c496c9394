#!/usr/bin/env bash
# The whole road of a flash, as real as this machine allows: the real vantelio binary in a real
# window, run as an unprivileged user; the real helper, elevated by the real pkexec through a
# system D-Bus and polkitd; real loop devices made to look like USB disks by a sysfs fixture in a
# private mount namespace. Only the USB bus and polkit's password prompt are stood in for (the
# fixture, and a polkit rule granting our action to the test user alone).
#
# whole_road.sh VANTELIO HELPER POLICY ARTEFACT_DIR MIRRORFS
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib/udevd.sh"
source "$here/lib.sh"
vantelio=$1 helper=$2 policy=$3 artefacts=$4 mirrorfs=${5:-}

skip() { echo "SKIP: $*"; exit 77; }
[[ $EUID -eq 0 ]] || skip "needs root (loop devices, a mount namespace, a system bus, polkit rules)"
for tool in unshare losetup partx sfdisk mkfs.fat mkfs.ext4 dbus-daemon pkexec xdotool import runuser; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[[ -x /usr/lib/polkit-1/polkitd ]] || skip "polkitd is not installed"
[[ -x $mirrorfs ]] || skip "no mirrorfs test file system (build with libfuse3-dev)"
command -v fusermount3 >/dev/null || skip "fusermount3 is not installed (package fuse3)"
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || skip "python3-pyatspi is not installed"

user=vantelio-e2e

work=$(mktemp -d /tmp/vantelio-e2e.XXXXXX)
chmod 755 "$work"
mkdir -p "$artefacts"
loops=() pids=()

cleanup() {
    set +e
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    udevd_stop
    e2e_uninstall
    for l in "${loops[@]}"; do partx -d "$l" 2>/dev/null; losetup -d "$l"; done
    rm -rf "$work"
}
trap cleanup EXIT

# The helper and its policy where the application and pkexec expect them, and an ordinary user
# granted our action (and nothing else) by a rule.
e2e_install "$helper" "$policy" "$user" "$work/home"

# udev's database is where lsblk reads file-system types.
udevd_start || { echo "systemd-udevd did not start"; exit 1; }

# Three drives: 64 MiB of FAT32 over the whole drive; 256 MiB whose MBR holds one ext4
# partition labelled BACKUP with an installed system's os-release and 100 MB of data, which the
# namespace mounts (read-only, so that its bytes stay put until the burn); and 64 MiB of ext4 over
# the whole drive, for a Windows installer (not FAT32, and not empty: the question before erasing
# is asked). And the images the user picks.
truncate -s 64M "$work/fat.disk" "$work/win.disk"
truncate -s 256M "$work/ext4.disk"
mkfs.fat -F 32 "$work/fat.disk" >/dev/null
mkfs.ext4 -q -F "$work/win.disk"
printf 'label: dos\nstart=2048, type=83\n' | sfdisk -q "$work/ext4.disk"
install -d -m 755 "$work/root/etc" "$work/mnt"
printf 'PRETTY_NAME="Vantelio Test Linux 1"\nNAME="Vantelio Test Linux"\n' >"$work/root/etc/os-release"
head -c 100000000 /dev/urandom >"$work/root/data"
chmod -R a+rX "$work/root"
fat_loop=$(losetup -f --show "$work/fat.disk"); loops+=("$fat_loop")
ext_loop=$(losetup -f --show "$work/ext4.disk"); loops+=("$ext_loop")
partx -a "$ext_loop" || skip "partx cannot add partitions here"
mkfs.ext4 -q -L BACKUP -d "$work/root" "${ext_loop}p1"
win_loop=$(losetup -f --show "$work/win.disk"); loops+=("$win_loop")
udevd_process "$fat_loop" "$ext_loop" "${ext_loop}p1" "$win_loop"

install -d -o "$user" -m 755 "$work/images"
head -c $((12 * 1024 * 1024 + 12345)) /dev/urandom >"$work/images/distro.iso"
head -c $((80 * 1024 * 1024)) /dev/zero >"$work/images/too-big.iso"
# The FAT32 drive gets the same image as a download would ship it: xz-compressed (the helper
# decodes it as the user, and its bytes on the drive must be distro.iso's).
xz -T1 -3 -c "$work/images/distro.iso" >"$work/images/distro.img.xz"
# The image a burn is stopped in, read through a slow share.
head -c $((40 * 1024 * 1024)) /dev/urandom >"$work/images/slow.iso"
# A Windows-like installer (tests/lib/windows-image); without its tools that step is left out.
windows_image=$("$here/../lib/windows-image" small 2>/dev/null) || windows_image=""
if [[ -n $windows_image ]]; then
    cp "$windows_image" "$work/images/windows.iso"
else
    echo "# no Windows-like image (genisoimage, wimtools, grub-efi-amd64-bin): that step is left out"
fi
chown "$user" "$work/images/"*

echo "fat drive $fat_loop, ext4 drive $ext_loop"
checksum() { head -c "$2" "$1" | sha256sum | cut -d' ' -f1; }
fat_before=$(sha256sum <"$fat_loop" | cut -d' ' -f1)

# Inside a private mount namespace: the fixture makes both loop devices USB disks, then the
# driver runs the window as the test user and reports what the page showed.
set +e
unshare -m "$here/in_namespace.sh" "$work" "$user" "$vantelio" "$artefacts" "$fat_loop" "$ext_loop" \
    "$mirrorfs" "$win_loop"
driver_status=$?
set -e
echo "driver exit status: $driver_status"

image_size=$(stat -c %s "$work/images/distro.iso")
want=$(checksum "$work/images/distro.iso" "$image_size")
fails=0
check() { if [[ "$2" == "$3" ]]; then echo "ok: $1"; else echo "FAIL: $1"; fails=$((fails + 1)); fi; }
check "Cancel in the question before erasing left the ext4 drive as it was" \
    "$(cat "$work/after-cancel.ext.sum" 2>/dev/null)" "$(cat "$work/before-cancel.ext.sum")"
check "the refused burn left the FAT32 drive untouched until the real burn" \
    "$(cat "$work/refused.fat.sum" 2>/dev/null)" "$fat_before"
# Read before the FAT32 drive was stopped and restored.
check "the FAT32 drive held exactly the image decoded from distro.img.xz" \
    "$(cat "$work/burnt.fat.head" 2>/dev/null)" "$want"
check "the ext4 drive, reformatted first, holds exactly the image" \
    "$(checksum "$ext_loop" "$image_size")" "$want"
# Stopped, then restored: one FAT32 (LBA) partition from 1 MiB to the end, labelled VANTELIO.
sectors=$(blockdev --getsz "$fat_loop")
parts=$(sfdisk -d "$fat_loop" 2>/dev/null | grep '^/dev/')
check "the restored drive has one FAT32 partition over the whole drive" \
    "$(sed 's/.*: *//; s/ //g' <<<"$parts")" "start=2048,size=$((sectors - 2048)),type=c"
fs=$(blkid -p -o export --offset 1048576 "$fat_loop")
check "the partition holds FAT32 labelled VANTELIO" \
    "$(grep -E '^(VERSION|LABEL)=' <<<"$fs" | sort | tr '\n' ' ')" "LABEL=VANTELIO VERSION=FAT32 "
total=7
if [[ -n $windows_image ]]; then
    # The Windows stick: a GPT with one FAT32 partition holding the image's files.
    table=$(sfdisk -d "$win_loop" 2>&1)
    check "the Windows stick has a GPT with one basic data partition" \
        "$([[ $table == *"label: gpt"* && $table == *EBD0A0A2-B9E5-4433-9987-68B6B72699C7* &&
            $(grep -c '^/dev/' <<<"$table") -eq 1 ]] && echo yes)" yes
    mkdir -p "$work/want" "$work/got"
    7z x -tudf -o"$work/want" "$work/images/windows.iso" >/dev/null
    mcopy -s -n -m -i "$win_loop@@1M" '::/*' "$work/got/" 2>/dev/null
    check "the Windows stick holds the image's files" \
        "$(diff -r "$work/want" "$work/got" >/dev/null && echo same)" same
    total=9
fi
check "the driver saw every step on the page" "$driver_status" 0

echo "screenshots in $artefacts"
if [[ $fails -eq 0 ]]; then echo "whole road: $total passed, 0 failed"; else echo "whole road: $((total - fails)) passed, $fails failed"; fi
[[ $fails -eq 0 ]]

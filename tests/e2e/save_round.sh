#!/usr/bin/env bash
# A stick saved as an image and flashed back, through the real window: the real vantelio binary
# run as an unprivileged user, "Save as image…" and the desktop's Save dialog, the real pkexec
# through a system D-Bus and polkitd, and the real helper; then the saved file flashed onto a
# second stick through the page. Loop devices stand in for the sticks (a sysfs fixture in a
# private mount namespace), a polkit rule for the password prompt. The bytes are compared
# outside: the file decodes to the first stick's bytes up to the end of its last partition (the
# used-only default), and the second stick holds them.
#
# save_round.sh VANTELIO HELPER POLICY ARTEFACT_DIR
# (save_round.sh --inside WORK USER VANTELIO ARTEFACT_DIR SOURCE_LOOP COPY_LOOP: the namespace's
# part, started by the first form.)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [[ ${1:-} == --inside ]]; then
    work=$2 user=$3 vantelio=$4 artefacts=$5 source=$6 copy=$7
    source "$here/lib.sh"
    e2e_enter "$work" "$user" "$vantelio" "$artefacts" "$here/save_window.py"
    set +e
    "$here/../lib/as-usb-disks" "$work/fixture" "$(basename "$source")=Source Stick" \
        "$(basename "$copy")=Copy Stick" -- \
        runuser -u "$user" -- env -i HOME="$work/home" USER="$user" LOGNAME="$user" \
        SHELL=/bin/bash PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 \
        SYSTEMD_DEVICE_VERIFY_SYSFS=0 \
        "$stage/with-xvfb" dbus-run-session -- /usr/bin/python3 "$stage/save_window.py" \
        "$stage/${vantelio##*/}" "$work/artefacts" "$work/home/Documents"
    status=$?
    set -e
    exit $status
fi

source "$here/../lib/udevd.sh"
source "$here/lib.sh"
vantelio=$1 helper=$2 policy=$3 artefacts=$4

skip() { echo "SKIP: $*"; exit 77; }
[[ $EUID -eq 0 ]] || skip "needs root (loop devices, a mount namespace, a system bus, polkit rules)"
for tool in unshare losetup partx sfdisk mkfs.fat mkfs.ext4 dbus-daemon pkexec xdotool import \
    runuser zstd; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[[ -x /usr/lib/polkit-1/polkitd ]] || skip "polkitd is not installed"
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || skip "python3-pyatspi is not installed"

user=vantelio-e2e
work=$(mktemp -d /tmp/vantelio-e2e-save.XXXXXX)
chmod 755 "$work"
mkdir -p "$artefacts"
loops=()
cleanup() {
    set +e
    udevd_stop
    e2e_uninstall
    for l in "${loops[@]}"; do partx -d "$l" 2>/dev/null; losetup -d "$l"; done
    rm -rf "$work"
}
trap cleanup EXIT
e2e_install "$helper" "$policy" "$user" "$work/home"
# The user's home with a Documents folder named in the desktop's user-dirs file: the Save dialog
# opens there.
install -d -o "$user" -m 700 "$work/home/.config" "$work/home/Documents"
echo 'XDG_DOCUMENTS_DIR="$HOME/Documents"' >"$work/home/.config/user-dirs.dirs"
chown "$user" "$work/home/.config/user-dirs.dirs"

udevd_start || { echo "systemd-udevd did not start"; exit 1; }

# The stick that is saved: 64 MiB of random bytes under a DOS table with a FAT32 partition (1 to
# 24 MiB) and an ext4 one (24 to 40 MiB), each holding files; the 24 MiB after the last partition
# stay random, so a save that went past its end would show. The copy: 64 MiB of other random
# bytes with FAT32 over the whole drive (something to erase: Flash asks first).
mib=$((1024 * 1024))
head -c $((64 * mib)) /dev/urandom >"$work/source.disk"
head -c $((64 * mib)) /dev/urandom >"$work/copy.disk"
printf 'label: dos\nstart=2048, size=45056, type=c\nstart=49152, size=32768, type=83\n' |
    sfdisk -q "$work/source.disk"
end=$((40 * mib))  # the last partition's end
mkfs.fat -F 32 "$work/copy.disk" >/dev/null
install -d -m 755 "$work/root"
head -c $((3 * mib)) /dev/urandom >"$work/root/data.bin"
printf 'kept for later\n' >"$work/root/notes.txt"
source_loop=$(losetup -f --show "$work/source.disk"); loops+=("$source_loop")
partx -a "$source_loop" || skip "partx cannot add partitions here"
mkfs.fat -F 32 -n SOURCE "${source_loop}p1" >/dev/null
mcopy -i "${source_loop}p1" "$work/root/data.bin" "$work/root/notes.txt" ::/ 2>/dev/null || true
mkfs.ext4 -q -L LINUX -d "$work/root" "${source_loop}p2"
copy_loop=$(losetup -f --show "$work/copy.disk"); loops+=("$copy_loop")
udevd_process "$source_loop" "${source_loop}p1" "${source_loop}p2" "$copy_loop"
sync
source_before=$(sha256sum <"$source_loop" | cut -d' ' -f1)
echo "source drive $source_loop, copy drive $copy_loop"

set +e
unshare -m "$0" --inside "$work" "$user" "$vantelio" "$artefacts" "$source_loop" "$copy_loop"
driver_status=$?
set -e
echo "driver exit status: $driver_status"

fails=0 total=0
check() {
    total=$((total + 1))
    if [[ "$2" == "$3" ]]; then echo "ok: $1"; else echo "FAIL: $1 ('$2', not '$3')"; fails=$((fails + 1)); fi
}
sum_of() { head -c "$2" "$1" | sha256sum | cut -d' ' -f1; }
saved=$work/home/Documents/round-trip.img.zst
want=$(sum_of "$source_loop" "$end")
check "the driver saw every step on the page" "$driver_status" 0
check "the source stick was not changed by the save" "$(sha256sum <"$source_loop" | cut -d' ' -f1)" \
    "$source_before"
check "the file is the user's, with the ending the chosen filter gave the typed name" \
    "$(stat -c %U "$saved" 2>/dev/null)" "$user"
check "its sum beside it is the user's and names it" \
    "$(stat -c %U "$saved.sha256" 2>/dev/null) $(cd "$work/home/Documents" && sha256sum -c --quiet round-trip.img.zst.sha256 2>&1 && echo checks)" \
    "$user checks"
check "nothing else was left in Documents" "$(ls -A "$work/home/Documents" | tr '\n' ' ')" \
    "round-trip.img.zst round-trip.img.zst.sha256 "
check "no file of root's in the user's home" "$(find "$work/home" -user root | wc -l)" 0
decoded=$(zstd -dc "$saved" 2>/dev/null | wc -c)
check "the image holds the stick up to the end of its last partition, no further" "$decoded" "$end"
check "the image decodes to the stick's bytes" "$(zstd -dc "$saved" 2>/dev/null | sha256sum | cut -d' ' -f1)" \
    "$want"
check "the copy stick holds the source stick's bytes up to that end" "$(sum_of "$copy_loop" "$end")" \
    "$want"

echo "screenshots in $artefacts"
echo "save round: $((total - fails)) passed, $fails failed"
[[ $fails -eq 0 ]]

#!/usr/bin/env bash
# The real helper binary against a hostile or careless desktop user: decoy FUSE mounts and
# swapped paths, images on the user's own FUSE mounts, disks in use elsewhere, system places,
# stop signals mid-write, lying image files, and a format that must not let go of the disk. Each
# case compares the target's (and any victim's) bytes and the mount table before and after.
source "$(dirname "$0")/lib.sh"

[[ -x ${MIRRORFS:-} ]] || skip "no mirrorfs test file system (build with libfuse3-dev)"
command -v fusermount3 >/dev/null || skip "fusermount3 is not installed (package fuse3)"
[[ -c /dev/fuse ]] || skip "no /dev/fuse"
for tool in setpriv partx sfdisk mkfs.ext4 python3; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
grep -qw ext4 /proc/filesystems || skip "no ext4 in this kernel"

# The desktop user: nobody, with a folder of their own and a copy of mirrorfs it can reach (the
# build tree may sit in a private folder).
install -m 755 "$MIRRORFS" "$WORK/mirrorfs"
MIRRORFS=$WORK/mirrorfs
TUID=65534
as_user() { setpriv --reuid=$TUID --regid=$TUID --clear-groups -- "$@"; }
U=$WORK/user
mkdir -p "$U"
chown $TUID:$TUID "$U"
user_dir() {
    mkdir -p "$@"
    chown $TUID:$TUID "$@"
}

new_loop DISK 64    # a plain USB stick
new_loop PARTED 64  # a USB stick with two partitions
echo -e 'start=2048, size=40960, type=83\nstart=43008, type=83' | sfdisk -q "$PARTED" >/dev/null 2>&1
partx -a "$PARTED" || skip "partx cannot add partitions here"
P1=${PARTED}p1
P2=${PARTED}p2
fixture_usb "${DISK#/dev/}"
fixture_usb "${PARTED#/dev/}"
fixture_partition "${PARTED#/dev/}" "${P1#/dev/}"
fixture_partition "${PARTED#/dev/}" "${P2#/dev/}"
mount_fixture
mkfs.ext4 -q -F "$P1"

IMG=$WORK/image.iso
head -c $((8 << 20)) /dev/urandom >"$IMG"
chmod 644 "$IMG"

mounts() { findmnt -rn -o TARGET,SOURCE,FSTYPE | sort; }
# unchanged SUM_BEFORE MOUNTS_BEFORE FILE: FILE's bytes and the mount table as before.
unchanged() {
    [[ $(sum_of "$3") == "$1" && $(mounts) == "$2" ]]
}
image_on() { cmp -s -n "$(stat -c %s "$IMG")" "$IMG" "$1"; }

# --- A decoy FUSE mount whose source text names the stick is not the stick's: it stays.
user_dir "$U/src" "$U/x/boot"
as_user "$MIRRORFS" "$U/src" "$U/x/boot" -o "fsname=$DISK"
VH_MOUNTS+=("$U/x/boot")
before_mounts=$(mounts)
run_helper burn "$IMG" "$DISK"
if [[ $RC -eq 0 ]] && image_on "$DISK" && [[ $(mounts) == "$before_mounts" ]]; then
    pass "a FUSE mount named after the stick is left mounted; the stick is written"
else
    failed "decoy FUSE mount" "exit $RC" "stderr: $ERR" "$(diff <(echo "$before_mounts") <(mounts))"
fi
fusermount3 -u "$U/x/boot" 2>/dev/null || umount "$U/x/boot"

# --- An image on the user's own FUSE mount (root may not enter it) opens with their rights;
# a file there the user cannot read is refused, for pkexec's and sudo's way of naming the user.
user_dir "$U/share"
cp "$IMG" "$U/src/image.iso"
chown $TUID:$TUID "$U/src/image.iso"
chmod 600 "$U/src/image.iso"
cp "$IMG" "$U/src/secret.iso"
chmod 600 "$U/src/secret.iso"
as_user "$MIRRORFS" "$U/src" "$U/share"
VH_MOUNTS+=("$U/share")
head -c $((16 << 20)) /dev/urandom >"$DISK"
disk_sum=$(sum_of "$DISK")
PKEXEC_UID=$TUID run_helper burn "$U/share/image.iso" "$DISK"
if [[ $RC -eq 0 ]] && image_on "$DISK"; then
    pass "an image on the user's FUSE mount is burnt with the user's rights"
else
    failed "image on the user's FUSE mount" "exit $RC" "stderr: $ERR"
fi
head -c $((16 << 20)) /dev/urandom >"$DISK"
disk_sum=$(sum_of "$DISK")
cp "$IMG" "$WORK/secret.iso"
chmod 600 "$WORK/secret.iso"
for var in PKEXEC_UID SUDO_UID; do
    for secret in "$U/share/secret.iso" "$WORK/secret.iso"; do
        env "$var=$TUID" timeout 60 "$HELPER" burn "$secret" "$DISK" >"$WORK/out" 2>"$WORK/err"
        RC=$?
        if [[ $RC -eq 5 && $(cat "$WORK/err") == *"Permission denied"* ]] &&
            [[ $(sum_of "$DISK") == "$disk_sum" ]]; then
            pass "$var: $secret, which the user cannot read, is refused; the stick unchanged"
        else
            failed "$var: unreadable $secret" "exit $RC" "stderr: $(cat "$WORK/err")"
        fi
    done
done

# --- A disk that something else uses is refused before anything changes: its mounted first
# partition stays mounted. The second partition is held exclusively by another program, or
# carries a loop device with a mounted file system.
mnt1=$WORK/p1
mkdir -p "$mnt1"
mount -o ro,noload "$P1" "$mnt1"
VH_MOUNTS+=("$mnt1")
held_by() {
    case $1 in
        exclusive)
            python3 -c 'import os, sys, time
os.open(sys.argv[1], os.O_RDONLY | os.O_EXCL); print("held", flush=True); time.sleep(60)' "$P2" \
                >"$WORK/holder" &
            HOLDER=$!
            for _ in $(seq 100); do [[ -s $WORK/holder ]] && break; sleep 0.05; done
            ;;
        stacked-loop)
            STACKED=$(losetup -f --show "$P2")
            mkfs.ext4 -q -F "$STACKED"
            mkdir -p "$WORK/stacked"
            mount -o ro,noload "$STACKED" "$WORK/stacked"
            ;;
    esac
}
release() {
    case $1 in
        exclusive) kill "$HOLDER"; wait "$HOLDER" 2>/dev/null ;;
        stacked-loop) umount "$WORK/stacked"; losetup -d "$STACKED" ;;
    esac
}
for holder in exclusive stacked-loop; do
    held_by $holder
    parted_sum=$(sum_of "$PARTED")
    before_mounts=$(mounts)
    run_helper burn "$IMG" "$PARTED"
    if [[ $RC -eq 4 && $ERR == *"${P2}"* ]] && unchanged "$parted_sum" "$before_mounts" "$PARTED"; then
        pass "second partition in use ($holder): refused, first partition still mounted, disk unchanged"
    else
        failed "second partition in use ($holder)" "exit $RC" "stderr: $ERR" \
            "$(diff <(echo "$before_mounts") <(mounts))"
    fi
    release $holder
done
umount "$mnt1"

# --- Places that hold the system or a user's files refuse the disk; a mount elsewhere, even
# inside a home, is unmounted. The password database is the test's own, with one user.
cp /etc/passwd "$WORK/passwd"
echo "alice:x:4242:4242::$WORK/home/alice:/bin/sh" >>"$WORK/passwd"
mount --bind "$WORK/passwd" /etc/passwd
VH_MOUNTS+=(/etc/passwd)
mkdir -p "$WORK/home/alice/stick"
reset_parted() {
    echo -e 'start=2048, size=40960, type=83\nstart=43008, type=83' | sfdisk -q "$PARTED" >/dev/null 2>&1
    mkfs.ext4 -q -F "$P1"
}
# mount point | exit status | stderr must contain
places=(
    "/srv|4|mounted on /srv"
    "/opt|4|mounted on /opt"
    "/var/tmp|4|mounted on /var/tmp"
    "$WORK/home/alice|4|mounted on $WORK/home/alice"
    "$WORK/home/alice/stick|0|"
)
for row in "${places[@]}"; do
    IFS='|' read -r place want_rc want_err <<<"$row"
    [[ -d $place ]] || { echo "skipped: $place (no such folder here)"; continue; }
    reset_parted
    mount -o ro,noload "$P1" "$place"
    parted_sum=$(sum_of "$PARTED")
    before_mounts=$(mounts)
    run_helper burn "$IMG" "$PARTED"
    if ((want_rc == 4)) && [[ $RC -eq 4 && $ERR == *"$want_err"* ]] &&
        unchanged "$parted_sum" "$before_mounts" "$PARTED"; then
        pass "partition mounted on $place: refused, still mounted, disk unchanged"
        umount "$place"
    elif ((want_rc == 0)) && [[ $RC -eq 0 ]] && image_on "$PARTED" &&
        ! findmnt -n "$place" >/dev/null; then
        pass "partition mounted on $place: unmounted, then written"
    else
        failed "partition mounted on $place" "exit $RC (want $want_rc)" "stderr: $ERR"
        umount "$place" 2>/dev/null
    fi
done
umount /etc/passwd

# The image itself on one of the disk's partitions.
reset_parted
mount "$P1" "$mnt1"
cp "$IMG" "$mnt1/image.iso"
mount -o remount,ro "$mnt1"
parted_sum=$(sum_of "$PARTED")
before_mounts=$(mounts)
run_helper burn "$mnt1/image.iso" "$PARTED"
if [[ $RC -eq 4 && $ERR == *"holds the image"* ]] &&
    unchanged "$parted_sum" "$before_mounts" "$PARTED"; then
    pass "the image on one of the disk's partitions: refused, still mounted, disk unchanged"
else
    failed "image on the disk itself" "exit $RC" "stderr: $ERR"
fi
umount "$mnt1"

# --- A stop signal mid-write leaves the drive wiped at both ends (no stale partition table over
# new data) and exits 9 saying so; a hang-up is no stop. The image comes from a slow FUSE share, so the write is
# certainly under way when the signal comes.
mkdir -p "$WORK/slow-src" "$WORK/slow"
head -c $((16 << 20)) /dev/urandom >"$WORK/slow-src/image.iso"
MIRRORFS_DELAY_MS=10 "$MIRRORFS" "$WORK/slow-src" "$WORK/slow" -s
VH_MOUNTS+=("$WORK/slow")
for sig in TERM INT HUP; do
    head -c $((64 << 20)) /dev/urandom >"$DISK"
    rm -f "$WORK/out.fifo"
    mkfifo "$WORK/out.fifo"
    "$HELPER" burn "$WORK/slow/image.iso" "$DISK" >"$WORK/out.fifo" 2>"$WORK/err" &
    pid=$!
    out=
    while IFS= read -r line; do
        out+=$line$'\n'
        if [[ $line =~ ^PROGRESS:([0-9]+)$ ]] && ((BASH_REMATCH[1] > 0)); then
            kill -$sig $pid 2>/dev/null
        fi
    done <"$WORK/out.fifo"
    wait $pid
    RC=$?
    last=$(grep . <<<"$out" | strip_codes | tail -n 1)
    if [[ $sig == HUP ]]; then
        # A hang-up is the session or terminal going away with the application: the write
        # carries on to its end.
        if [[ $RC -eq 0 && $last == PROGRESS:100 ]] &&
            cmp -s -n $((16 << 20)) "$WORK/slow-src/image.iso" "$DISK"; then
            pass "SIGHUP mid-write: ignored, the image is written and verified"
        else
            failed "SIGHUP mid-write" "exit $RC" "stderr: $(cat "$WORK/err")" "last line: $last"
        fi
    elif [[ $RC -eq 9 && $last == ERROR:*"SIG$sig"*"no usable data" ]] &&
        cmp -s -n $((1 << 20)) "$DISK" /dev/zero &&
        cmp -s -i $((63 << 20)):0 -n $((1 << 20)) "$DISK" /dev/zero; then
        pass "SIG$sig mid-write: exit 9, first and last MiB zeroed, the message says so"
    else
        failed "SIG$sig mid-write" "exit $RC" "stderr: $(cat "$WORK/err")" "last line: $last"
    fi
done

# --- Files whose size lies, relative paths, a malformed user id: refused before the drive is
# touched.
head -c $((16 << 20)) /dev/urandom >"$DISK"
disk_sum=$(sum_of "$DISK")
sysfs_file=$(ls /sys/kernel/uevent_seqnum /sys/kernel/profiling /sys/power/state 2>/dev/null | head -n 1)
# name | exit status | stderr must contain | environment | command
cases=(
    "a sysfs file as image|5|do not match its size||burn $sysfs_file $DISK"
    "relative image path|2|absolute path||burn image.iso $DISK"
    "relative device path|2|absolute path||burn $IMG dev/${DISK#/dev/}"
    "malformed PKEXEC_UID on format|3|PKEXEC_UID|PKEXEC_UID=1x|format $DISK"
    "PKEXEC_UID of no user|3|no user|PKEXEC_UID=4000000000|burn $IMG $DISK"
)
for row in "${cases[@]}"; do
    IFS='|' read -r name want_rc want_err envs args <<<"$row"
    read -r -a argv <<<"$args"
    run_helper_in_work "$envs" "${argv[@]}"
    if [[ $RC -eq $want_rc && $ERR == *"$want_err"* &&
        $(sum_of "$DISK") == "$disk_sum" ]]; then
        pass "$name: exit $RC, drive unchanged"
    else
        failed "$name" "exit $RC (want $want_rc)" "stderr: $ERR"
    fi
done

# --- Format keeps the disk: while mkfs.fat runs, nobody else can open the disk exclusively,
# and mkfs.fat is not pointed at the disk's node. A stand-in in front of mkfs.fat looks, then
# runs the real one.
standin_mkfs "$(
    cat <<STANDIN
python3 -c 'import os, sys
try:
    os.close(os.open(sys.argv[1], os.O_RDONLY | os.O_EXCL))
    print("disk free")
except OSError as e:
    print("disk held" if e.errno == 16 else "disk: " + str(e))' "$DISK" >"$WORK/mkfs.seen"
echo "\$@" >>"$WORK/mkfs.seen"
STANDIN
)"
run_helper format "$DISK"
seen=$(cat "$WORK/mkfs.seen" 2>/dev/null)
fs=$(blkid -p -o export --offset 1048576 "$DISK" 2>&1)
if [[ $RC -eq 0 && $(head -n 1 <<<"$seen") == "disk held" && $seen != *"$DISK"* ]] &&
    grep -q '^VERSION=FAT32$' <<<"$fs" && grep -q '^LABEL=VANTELIO$' <<<"$fs"; then
    pass "format holds the disk while mkfs.fat runs, and the FAT32 file system is on it"
else
    failed "format holds the disk" "exit $RC" "stderr: $ERR" "mkfs.fat saw: $seen" "blkid: $fs"
fi
umount "$MKFS_FAT"

finish

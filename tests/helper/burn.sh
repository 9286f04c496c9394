#!/usr/bin/env bash
# The real helper binary writing, formatting and unmounting on loop devices that the sysfs
# fixture presents as USB disks.
source "$(dirname "$0")/lib.sh"

new_loop DISK 64
fixture_usb "${DISK#/dev/}"
mount_fixture

# An image whose end is not block-aligned: the tail is merged with the device's bytes.
IMG=$WORK/image.iso
IMG_SIZE=$((40 * 1024 * 1024 + 1234))
head -c "$IMG_SIZE" /dev/urandom >"$IMG"
chmod 644 "$IMG"

# image_on_disk: the disk starts with the image, its bytes after the image are unchanged up to
# its last MiB, and that MiB (where a stale backup GPT would live) is zeroed.
DISK_SIZE=$((64 << 20))
image_on_disk() {
    local before_tail=$1
    cmp -s -n "$IMG_SIZE" "$IMG" "$DISK" && [[ $(disk_tail) == "$before_tail" ]] &&
        cmp -s -i $((DISK_SIZE - (1 << 20))):0 -n $((1 << 20)) "$DISK" /dev/zero
}
disk_tail() {
    head -c $((DISK_SIZE - (1 << 20))) "$DISK" | tail -c +"$((IMG_SIZE + 1))" | sha256sum |
        cut -d' ' -f1
}

# Burn, with and without reformatting first, and as the requesting (unprivileged) user.
for variant in plain format as-nobody; do
    tail_before=$(disk_tail)
    case $variant in
        plain) run_helper burn "$IMG" "$DISK" ;;
        format) run_helper burn "$IMG" "$DISK" --format ;;
        as-nobody) PKEXEC_UID=65534 run_helper burn "$IMG" "$DISK" ;;
    esac
    if [[ $variant == format ]]; then
        # Formatting rewrote the end of the disk; only the image range is compared.
        tail_before=$(disk_tail)
    fi
    want_phases="write flush verify"
    [[ $variant == format ]] && want_phases="format $want_phases"
    if [[ $RC -eq 0 ]] && image_on_disk "$tail_before" && progress_ok "$OUT" && [[ -z $ERR ]] &&
        [[ $(phases_of "$OUT") == "$want_phases" ]]; then
        pass "burn ($variant): image written byte-identical, phases $want_phases, progress to 100, exit 0"
    else
        failed "burn ($variant)" "exit $RC" "stderr: $ERR" "stdout tail: $(tail -n 3 <<<"$OUT")"
    fi
done

# Formatting alone: a DOS table with one FAT32 (LBA) partition from 1 MiB to the end, and a
# FAT32 file system labelled VANTELIO inside it; its phases and progress to 100 printed.
run_helper format "$DISK"
sectors=$(blockdev --getsz "$DISK")
table=$(sfdisk -d "$DISK" 2>&1)
part_line=$(grep -E '^/dev/' <<<"$table")
fs=$(blkid -p -o export --offset 1048576 "$DISK" 2>&1)
dd if="$DISK" of="$WORK/part.img" bs=1M skip=1 status=none
fsck_out=$(fsck.fat -n "$WORK/part.img" 2>&1)
fsck_rc=$?
if [[ $RC -eq 0 && -z $ERR ]] && progress_ok "$OUT" &&
    [[ $(phases_of "$OUT") == "wipe filesystem table" ]] &&
    grep -q '^label: dos$' <<<"$table" &&
    [[ $(wc -l <<<"$part_line") -eq 1 ]] &&
    [[ $part_line =~ start=\ *2048,\ size=\ *$((sectors - 2048)),\ type=c$ ]] &&
    grep -q '^TYPE=vfat$' <<<"$fs" && grep -q '^VERSION=FAT32$' <<<"$fs" &&
    grep -q '^LABEL=VANTELIO$' <<<"$fs" && [[ $fsck_rc -eq 0 ]]; then
    pass "format: DOS table, one 0x0c partition at 1 MiB, FAT32 VANTELIO that fsck.fat accepts"
else
    failed "format" "exit $RC" "output: $OUT $ERR" "table: $table" "blkid: $fs" "fsck.fat ($fsck_rc): $fsck_out"
fi

# --eject on a disk that is no SCSI device on USB (a loop device): the job still succeeds, and
# its last line says why the drive could not be ejected.
for args in "burn $IMG $DISK --eject" "format $DISK --eject"; do
    read -r -a argv <<<"$args"
    run_helper "${argv[@]}"
    want="EJECT:failed $DISK has no SCSI device to detach"
    if [[ $RC -eq 0 && $(tail -n 1 <<<"$OUT") == "$want" ]] &&
        [[ $(grep -v '^EJECT:' <<<"$OUT" | tail -n 2) == $'PROGRESS:100\nPHASE:eject' ]]; then
        pass "${argv[0]} --eject on a loop device: exit 0, PROGRESS:100, then \"$want\""
    else
        failed "${argv[0]} --eject on a loop device" "exit $RC" "stdout tail: $(tail -n 3 <<<"$OUT")"
    fi
done

# The reader of standard output goes away after the first line (the window was closed): the
# write still completes and is verified.
tail_before=$(disk_tail)
timeout 60 "$HELPER" burn "$IMG" "$DISK" 2>"$WORK/err" | head -n 1 >/dev/null
rcs=("${PIPESTATUS[@]}")
if [[ ${rcs[0]} -eq 0 ]] && image_on_disk "$tail_before"; then
    pass "standard output closed mid-write: image still complete, exit 0"
else
    failed "standard output closed mid-write" "exit ${rcs[0]}" "stderr: $(cat "$WORK/err")"
fi

# Started with standard output closed: progress lines must not land anywhere they could hurt.
tail_before=$(disk_tail)
timeout 60 "$HELPER" burn "$IMG" "$DISK" >&- 2>"$WORK/err"
rc=$?
if [[ $rc -eq 0 ]] && image_on_disk "$tail_before"; then
    pass "standard output closed from the start: image complete, exit 0"
else
    failed "standard output closed from the start" "exit $rc" "stderr: $(cat "$WORK/err")"
fi

# A second burn while the first holds the disk is refused (O_EXCL), and the first completes. The
# first one's output pipe is filled beforehand, so it blocks at its first progress line, after the
# disk is open, until the test lets it go on.
mkfifo "$WORK/go"
{
    head -c 65536 /dev/zero
    echo "$BASHPID" >"$WORK/first.pid"
    exec "$HELPER" burn "$IMG" "$DISK" 2>"$WORK/first.err"
} | {
    read -r _ <"$WORK/go"
    cat >/dev/null
} &
holding=0
for _ in $(seq 200); do
    pid=$(cat "$WORK/first.pid" 2>/dev/null)
    if [[ -n $pid ]] && ls -l "/proc/$pid/fd" 2>/dev/null | grep -q " $DISK\$"; then
        holding=1
        break
    fi
    sleep 0.05
done
if ((holding)); then
    run_helper burn "$IMG" "$DISK"
    second_rc=$RC second_err=$ERR
fi
echo go >"$WORK/go"
wait "$pid" 2>/dev/null
first_rc=$?
wait
if ((holding)) && [[ $second_rc -eq 4 && $second_err == *"in use"* && $first_rc -eq 0 ]] &&
    cmp -s -n "$IMG_SIZE" "$IMG" "$DISK"; then
    pass "a disk being written by another burn is refused; the first burn completes"
else
    failed "concurrent burn" "held: $holding" "second: exit ${second_rc:-} ${second_err:-}" \
        "first: exit $first_rc $(cat "$WORK/first.err")"
fi

# A mounted partition of the disk is unmounted before the write; one that cannot be unmounted
# stops the burn, naming it. Mounted read-only so that the file system itself writes nothing.
if command -v mkfs.ext4 >/dev/null && command -v partx >/dev/null &&
    grep -qw ext4 /proc/filesystems; then
    echo 'start=2048, type=83' | sfdisk -q "$DISK" >/dev/null 2>&1
    partx -a "$DISK"
    part=${DISK}p1
    fixture_partition "${DISK#/dev/}" "${part#/dev/}"
    mkfs.ext4 -q -F "$part"
    mnt="$WORK/mnt dir"
    mkdir -p "$mnt"
    mount -o ro,noload "$part" "$mnt"
    VH_MOUNTS+=("$mnt")

    (cd "$mnt" && exec sleep 60) &
    busy_pid=$!
    sleep 0.2
    disk_sum=$(sum_of "$DISK")
    run_helper burn "$IMG" "$DISK"
    kill "$busy_pid"
    wait "$busy_pid" 2>/dev/null
    # Found before anything is unmounted: the program is named, and the mount stays.
    want="refusing $DISK: $part (mounted on $mnt) is in use by sleep (pid $busy_pid), whose working folder is there"
    if [[ $RC -eq 4 && $ERR == "$want" && $OUT == "ERROR:$want; nothing was written" &&
        $(sum_of "$DISK") == "$disk_sum" ]] && findmnt -n "$mnt" >/dev/null; then
        pass "a busy mounted partition stops the burn, naming the program, still mounted, disk unchanged"
    else
        failed "busy mounted partition" "exit $RC" "stderr: $ERR"
    fi

    run_helper burn "$IMG" "$DISK"
    if [[ $RC -eq 0 ]] && ! findmnt -n "$mnt" >/dev/null && cmp -s -n "$IMG_SIZE" "$IMG" "$DISK"; then
        pass "a mounted partition is unmounted first, then the image written"
    else
        failed "mounted partition" "exit $RC" "stderr: $ERR"
    fi
else
    echo "skipped: mounted partitions (no mkfs.ext4, partx or ext4 here)"
fi

finish

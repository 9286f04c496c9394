#!/usr/bin/env bash
# The real helper binary refusing what it must never write, each time leaving every candidate
# target's bytes unchanged.
source "$(dirname "$0")/lib.sh"

new_loop USB 64            # a USB disk: the one target that would be fine
new_loop PLAIN 64          # a loop device as the kernel shows it: not USB
new_loop RO 64 -r          # a read-only USB disk
new_loop RO_HIDDEN 64 -r   # read-only, though the fixture claims otherwise
new_loop PARTED 64         # a USB disk with a partition node
echo 'start=2048, type=c' | sfdisk -q "$PARTED" >/dev/null 2>&1
partx -a "$PARTED" || skip "partx cannot add partitions here"
fixture_usb "${USB#/dev/}"
fixture_real "${PLAIN#/dev/}"
fixture_usb "${RO#/dev/}"
fixture_usb "${RO_HIDDEN#/dev/}" ro=0
fixture_usb "${PARTED#/dev/}"
fixture_partition "${PARTED#/dev/}" "${PARTED#/dev/}p1"
# A USB disk the kernel lists but that has no node in /dev.
fixture_usb sdvh dev="$(cat "$(real_sysfs "${USB#/dev/}")/dev")"
mount_fixture

IMG=$WORK/image.iso
head -c $((8 << 20)) /dev/urandom >"$IMG"
chmod 644 "$IMG"
TARGET_FILE=$WORK/target.bin
head -c $((1 << 20)) /dev/urandom >"$TARGET_FILE"
BIG=$WORK/big.iso
truncate -s $((64 * 1024 * 1024 + 1)) "$BIG"
SECRET=$WORK/secret.iso
cp "$IMG" "$SECRET"
chmod 600 "$SECRET"
EMPTY=$WORK/empty.iso
: >"$EMPTY"
FIFO=$WORK/fifo.iso
mkfifo "$FIFO"
mkdir "$WORK/dir.iso"

WATCHED=("$USB" "$PLAIN" "$RO" "$RO_HIDDEN" "$PARTED" "$TARGET_FILE")
sums() {
    local t
    for t in "${WATCHED[@]}"; do
        sum_of "$t"
    done
}
BEFORE=$(sums)

# name | exit status | stderr must contain | command (after the helper)
cases=(
    "no arguments|2|usage:|"
    "unknown command|2|usage:|flash $IMG $USB"
    "burn without device|2|usage:|burn $IMG"
    "burn with a stray option|2|usage:|burn $IMG $USB --force"
    "burn with extra operand|2|usage:|burn $IMG $USB --format x"
    "format with extra operand|2|usage:|format $USB $USB"
    "help is no command|2|usage:|--help"
    "regular file as device|4|$TARGET_FILE|burn $IMG $TARGET_FILE"
    "/dev/null as device|4|/dev/null|burn $IMG /dev/null"
    "a partition|4|partition|burn $IMG ${PARTED}p1"
    "a loop device not on USB|4|not attached over USB|burn $IMG $PLAIN"
    "format of a disk not on USB|4|not attached over USB|format $PLAIN"
    "path with ..|4|/dev/NAME|burn $IMG /dev/../dev/${USB#/dev/}"
    "bare ..|4|/dev/NAME|burn $IMG /dev/.."
    "device without node|4|no device node|burn $IMG /dev/sdvh"
    "unknown device name|4|no block device|burn $IMG /dev/sdvz"
    "read-only loop device|4|read-only|burn $IMG $RO"
    "read-only, sysfs saying otherwise|4|$RO_HIDDEN|burn $IMG $RO_HIDDEN"
    "image larger than the device|4|67108865 bytes but the drive holds only 67108864|burn $BIG $USB"
    "image a directory|5|directory|burn $WORK/dir.iso $USB"
    "image a FIFO|5|not a regular file|burn $FIFO $USB"
    "image a character device|5|not a regular file|burn /dev/zero $USB"
    "image empty|5|empty|burn $EMPTY $USB"
    "image missing|5|No such file|burn $WORK/missing.iso $USB"
)

for row in "${cases[@]}"; do
    IFS='|' read -r name want_rc want_err args <<<"$row"
    read -r -a argv <<<"$args"
    run_helper "${argv[@]}"
    # One line on standard error for every refusal (the usage excepted), and one ERROR line on
    # standard output: it is what the user sees.
    if [[ $RC -eq $want_rc && $ERR == *"$want_err"* && $OUT == ERROR:*"nothing was written" &&
        $(wc -l <<<"$OUT") -eq 1 && ($RC -eq 2 || $(wc -l <<<"$ERR") -eq 1) ]]; then
        pass "$name: exit $RC"
    else
        failed "$name" "exit $RC (want $want_rc)" "stderr: $ERR" "stdout: $OUT"
    fi
done

# The image is opened with the rights of the user polkit names, not root's.
PKEXEC_UID=65534 run_helper burn "$SECRET" "$USB"
if [[ $RC -eq 5 && $ERR == *"$SECRET"*"Permission denied"* && $OUT == ERROR:*"$SECRET"* ]]; then
    pass "image the requesting user cannot read: exit 5"
else
    failed "image the requesting user cannot read" "exit $RC" "stderr: $ERR"
fi
PKEXEC_UID=nobody run_helper burn "$IMG" "$USB"
if [[ $RC -eq 3 && $ERR == *PKEXEC_UID* ]]; then
    pass "malformed PKEXEC_UID: exit 3"
else
    failed "malformed PKEXEC_UID" "exit $RC" "stderr: $ERR"
fi

# A partition of the disk mounted where the running system lives (read-only, so that the file
# system itself writes nothing while mounted).
if command -v mkfs.ext4 >/dev/null && grep -qw ext4 /proc/filesystems; then
    mkfs.ext4 -q -F "${PARTED}p1"
    if mount -o ro,noload "${PARTED}p1" /home; then
        VH_MOUNTS+=(/home)
        parted_sum=$(sum_of "$PARTED")
        run_helper burn "$IMG" "$PARTED"
        if [[ $RC -eq 4 && $ERR == *"mounted on /home"* && $OUT == ERROR:*"nothing was written" &&
            $(sum_of "$PARTED") == "$parted_sum" ]] && findmnt -n /home >/dev/null; then
            pass "a partition mounted on /home: exit 4, still mounted, disk unchanged"
        else
            failed "partition mounted on /home" "exit $RC" "stderr: $ERR"
        fi
    fi
else
    echo "skipped: partition mounted on /home (no mkfs.ext4 or ext4 here)"
fi

# Not root: the check comes before anything is looked at. The user runs a copy in $WORK, which it
# can reach (the build tree may sit in a private folder).
if command -v setpriv >/dev/null; then
    install -m 755 "$HELPER" "$WORK/helper"
    timeout 60 setpriv --reuid=65534 --regid=65534 --clear-groups "$WORK/helper" burn "$IMG" "$USB" \
        >"$WORK/out" 2>"$WORK/err"
    RC=$?
    if [[ $RC -eq 3 && $(cat "$WORK/err") == *root* ]]; then
        pass "not running as root: exit 3"
    else
        failed "not running as root" "exit $RC" "stderr: $(cat "$WORK/err")"
    fi
fi

# The parted disk was reformatted above on purpose; everything else must be as it was.
AFTER=$(sums)
if diff <(sed -n '1,4p;6p' <<<"$BEFORE") <(sed -n '1,4p;6p' <<<"$AFTER") >/dev/null; then
    pass "no target changed"
else
    failed "a target changed" "$(diff <(echo "$BEFORE") <(echo "$AFTER"))"
fi

finish

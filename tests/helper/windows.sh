#!/usr/bin/env bash
# The real helper writing Windows-like installer images (tests/lib/windows-image) onto loop
# devices that the sysfs fixture presents as USB disks: a GPT with one FAT32 partition holding
# the image's files, read back with mtools and compared with 7-Zip's extraction; the images that
# stay byte copies; the refusals; --eject; a STOP line or SIGTERM in each phase.
source "$(dirname "$0")/lib.sh"
for tool in 7z mcopy fsck.fat sfdisk; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
IMAGES=$(dirname "$0")/../lib/windows-image
small=$("$IMAGES" small) || skip "no Windows-like image (windows-image exit $?)"
nowim=$("$IMAGES" nowim) || skip "no image without install.wim"
oversize=$("$IMAGES" oversize) || skip "no image with a file over 4 GiB"

new_loop DISK 256
fixture_usb "${DISK#/dev/}"
mount_fixture
MIB=$((1 << 20))
DISK_SIZE=$((256 * MIB))

# layout_ok: a GPT with one Microsoft basic data partition from 1 MiB, a FAT32 file system in
# it labelled from the volume name, no ISO 9660 descriptor left at 32 KiB, fsck.fat content.
layout_ok() {
    local table fs
    table=$(sfdisk -d "$DISK" 2>&1)
    fs=$(blkid -p -o export --offset $MIB "$DISK" 2>&1)
    dd if="$DISK" of="$WORK/part.img" bs=1M skip=1 count=254 status=none
    LAYOUT="table: $table | fs: $fs | fsck: $(fsck.fat -n "$WORK/part.img" 2>&1)"
    [[ $table == *"label: gpt"* && $(grep -c '^/dev/' <<<"$table") -eq 1 &&
        $table == *"start=        2048"*"type=EBD0A0A2-B9E5-4433-9987-68B6B72699C7"* &&
        $fs == *"VERSION=FAT32"* && $fs == *"LABEL=CCCOMA_X64F"* ]] &&
        ! cmp -s -i 32769:0 -n 5 "$DISK" <(printf CD001) &&
        fsck.fat -n "$WORK/part.img" >/dev/null 2>&1
}

# files_ok IMAGE: every file and folder of IMAGE's UDF tree (7-Zip's extraction) is on the
# stick's partition with the same bytes (mtools' copy), and nothing else is.
files_ok() {
    rm -rf "$WORK/want" "$WORK/got"
    mkdir -p "$WORK/want" "$WORK/got"
    7z x -tudf -o"$WORK/want" "$1" >/dev/null &&
        mcopy -s -n -m -i "$DISK@@$MIB" '::/*' "$WORK/got/" 2>"$WORK/mcopy.err" &&
        FILES_DIFF=$(diff -r "$WORK/want" "$WORK/got" 2>&1)
}

# --- The small image, as an ordinary user would ask for it.
PKEXEC_UID=65534 run_helper burn "$small" "$DISK"
if [[ $RC -eq 0 && $(phases_of "$OUT") == "format copy verify" && -z $ERR ]] &&
    progress_ok "$OUT" && layout_ok && files_ok "$small"; then
    pass "a Windows installer: GPT, one FAT32 partition with its files, phases format copy verify"
else
    failed "Windows installer" "exit $RC" "stderr: $ERR" "phases: $(phases_of "$OUT")" \
        "layout: $LAYOUT" "files: ${FILES_DIFF:-}"
fi
# A FAT32 stick has room for the tree's many names: long names and their short ones.
names=$(mdir -i "$DISK@@$MIB" ::/sources/many 2>&1)
longs=$(grep 'a long file name number' <<<"$names")
if [[ $(wc -l <<<"$longs") -eq 300 && -z $(cut -c1-12 <<<"$longs" | sort | uniq -d) &&
    $longs == *"~100 TXT"* ]]; then
    pass "300 long names in one folder, each with a short name of its own"
else
    failed "long names" "$(head -n 20 <<<"$names")"
fi

# --- Images that are no Windows installer, and --raw: written byte for byte as before. A
# hybrid image (here the Windows-like one with an MBR's boot signature) is never one, whatever
# its UDF holds.
cp "$small" "$WORK/hybrid.iso"
printf '\x55\xaa' | dd of="$WORK/hybrid.iso" bs=1 seek=510 conv=notrunc status=none
for variant in nowim raw hybrid; do
    img=$nowim
    args=()
    [[ $variant == raw ]] && img=$small && args=(--raw)
    [[ $variant == hybrid ]] && img=$WORK/hybrid.iso
    run_helper burn "$img" "$DISK" "${args[@]}"
    if written_whole "$img"; then
        pass "$variant: written byte for byte (phases write flush verify)"
    else
        failed "$variant byte copy" "exit $RC" "stderr: $ERR" "phases: $(phases_of "$OUT")"
    fi
done

# --- A file FAT32 cannot hold and that is no install.wim: refused before any change.
head -c $((4 * MIB)) /dev/urandom >"$DISK"
disk_sum=$(sum_of "$DISK")
PKEXEC_UID=65534 run_helper burn "$oversize" "$DISK"
last=$(tail -n 1 <<<"$OUT")
if [[ $RC -eq 5 && $last == ERROR:*"sources/huge.bin"*"cannot be split"*"nothing was written" &&
    $(sum_of "$DISK") == "$disk_sum" && -z $(phases_of "$OUT") ]]; then
    pass "a 4 GiB file beside install.wim: refused (exit 5) naming it, drive unchanged"
else
    failed "oversized file" "exit $RC" "last line: $last" "phases: $(phases_of "$OUT")"
fi

# --- A drive smaller than the image, and one too small for FAT32: refused, unchanged.
new_loop SMALL 8
new_loop NOFAT 24
fixture_usb "${SMALL#/dev/}"
fixture_usb "${NOFAT#/dev/}"
mount_fixture
for row in "SMALL|the drive holds only" "NOFAT|too small for a FAT32 partition"; do
    IFS='|' read -r var why <<<"$row"
    dev=${!var}
    before=$(sum_of "$dev")
    run_helper burn "$small" "$dev"
    if [[ $RC -eq 4 && $ERR == *"$why"* && $(sum_of "$dev") == "$before" ]]; then
        pass "a drive of $(($(blockdev --getsize64 "$dev") >> 20)) MiB: refused (exit 4), unchanged"
    else
        failed "drive $var" "exit $RC" "stderr: $ERR"
    fi
done

# --- --eject after a Windows write: the job has succeeded, and a loop device says why it
# could not be ejected.
run_helper burn "$small" "$DISK" --eject
want="EJECT:failed $DISK has no SCSI device to detach"
if [[ $RC -eq 0 && $(phases_of "$OUT") == "format copy verify eject" &&
    $(tail -n 1 <<<"$OUT") == "$want" ]] && layout_ok; then
    pass "--eject after a Windows write: exit 0, phases format copy verify eject, \"$want\""
else
    failed "--eject after a Windows write" "exit $RC" "stderr: $ERR" "stdout: $(tail -n 3 <<<"$OUT")"
fi

# --- A STOP line (as the application sends it) or SIGTERM in each phase: exit 9 at once, saying
# so. While mkfs.fat builds the file system in memory nothing is written yet, and the drive is as
# it was; from the first write on, the drive's both ends are zeroed (no GPT, no protective MBR).
# The image comes from a slow FUSE share so that the copy and the verification last; mkfs.fat is
# slowed by a stand-in in front of the real one (the helper runs it by its absolute path).
DRIVER=$(dirname "$0")/stop_driver.py
if [[ -n ${MIRRORFS:-} && -x $MIRRORFS ]] && command -v python3 >/dev/null; then
    mkdir -p "$WORK/slow-src" "$WORK/slow"
    cp "$small" "$WORK/slow-src/image.iso"
    MIRRORFS_DELAY_MS=20 "$MIRRORFS" "$WORK/slow-src" "$WORK/slow" -s
    VH_MOUNTS+=("$WORK/slow")
    standin_mkfs "[ -e \"$WORK/slow-mkfs\" ] && sleep 30"
    # phase | how | ask when this line comes | the ERROR line says | what the drive holds
    rows=(
        "format|line|^PHASE:format$|stopped on request while formatting|nothing was written"
        "copy|line|^PROGRESS:[3-9][0-9]?$|stopped on request while copying files to|no usable data"
        "verify|line|^PHASE:verify$|stopped on request while verifying|no usable data"
        "copy|TERM|^PROGRESS:[3-9][0-9]?$|stopped by SIGTERM while copying files to|no usable data"
    )
    for row in "${rows[@]}"; do
        IFS='|' read -r phase how at says holds <<<"$row"
        head -c $((2 * MIB)) /dev/urandom | dd of="$DISK" bs=1M conv=notrunc status=none
        before=$(sum_of "$DISK")
        [[ $phase == format ]] && touch "$WORK/slow-mkfs"
        RUN=$(python3 "$DRIVER" --how "$how" --at "$at" --out "$WORK/out" -- \
            "$HELPER" burn "$WORK/slow/image.iso" "$DISK")
        rm -f "$WORK/slow-mkfs"
        read -r rc took <<<"$RUN"
        last=$(grep . "$WORK/out" | tail -n 1)
        if [[ $holds == "nothing was written" ]]; then
            drive_ok() { [[ $(sum_of "$DISK") == "$before" ]]; }
        else
            drive_ok() {
                cmp -s -n $MIB "$DISK" /dev/zero &&
                    cmp -s -i $((DISK_SIZE - MIB)):0 -n $MIB "$DISK" /dev/zero &&
                    ! sfdisk -d "$DISK" >/dev/null 2>&1
            }
        fi
        if [[ $rc -eq 9 && $last == "ERROR:$says $DISK"*"$holds"* ]] &&
            awk -v t="$took" 'BEGIN { exit !(t >= 0 && t < 5) }' && drive_ok &&
            ! grep -q '^PROGRESS:100$' "$WORK/out" && ! pgrep -f "$WORK/mkfs.fat" >/dev/null; then
            pass "$how during $phase: exit 9 after ${took}s, \"${last#ERROR:}\""
        else
            failed "$how during $phase" "exit $rc after ${took}s" "last line: $last" \
                "phases: $(phases_of "$(cat "$WORK/out")")" "table: $(sfdisk -d "$DISK" 2>&1 | head -n 3)"
        fi
    done
else
    echo "# no mirrorfs (libfuse3-dev) or python3: the stop cases are left out"
fi

# --- A stick that loses the write of the file system's boot sector: a loop device over a file on
# a FUSE share that keeps the 512 bytes at 1 MiB (zeros here) as they were, whatever is written
# there. The read-back finds it: exit 7 naming the byte, never a stick reported verified.
if [[ -n ${MIRRORFS:-} && -x $MIRRORFS ]]; then
    mkdir -p "$WORK/lossy-src" "$WORK/lossy"
    head -c $((64 * MIB)) /dev/urandom >"$WORK/lossy-src/backing"
    dd if=/dev/zero of="$WORK/lossy-src/backing" bs=512 seek=2048 count=1 conv=notrunc status=none
    MIRRORFS_LOSE=$MIB "$MIRRORFS" "$WORK/lossy-src" "$WORK/lossy"
    LOSSY=$(losetup -f --show "$WORK/lossy/backing")
    fixture_usb "${LOSSY#/dev/}"  # seen through the fixture's mount already
    run_helper burn "$small" "$LOSSY"
    last=$(tail -n 1 <<<"$OUT")
    want="ERROR:verification failed at byte 1 048 576: $LOSSY does not hold the file system's boot sector as written"
    if [[ $RC -eq 7 && $last == "$want"* ]] && ! grep -q '^PROGRESS:100$' <<<"$OUT"; then
        pass "a stick that loses the boot sector's write: exit 7, \"${last#ERROR:}\""
    else
        failed "lost boot sector" "exit $RC" "stderr: $ERR" "last line: $last"
    fi
    losetup -d "$LOSSY"
    umount "$WORK/lossy" 2>/dev/null || umount -l "$WORK/lossy"
fi

finish

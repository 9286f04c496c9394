#!/usr/bin/env bash
# The real helper binary writing one image to three loop devices shown as USB disks: each drive
# byte-exact and verified with its own lines and result; a drive held back (the blkio
# controller's throttle on it alone) holding back no other; one failing mid-write (a loop device
# over a file on a tmpfs too small for it) or stalled failing alone; a refused one refusing the
# whole job before anything is written; the same device twice; a stop while writing, while
# verifying and while counting a compressed image. Drives are held with a tiny throttle until
# the test lifts it, so no outcome depends on a machine's speed.
source "$(dirname "$0")/lib.sh"

BLKIO=/sys/fs/cgroup/blkio
[[ -w $BLKIO/cgroup.procs ]] || skip "no cgroup v1 blkio controller"
for tool in python3 zstd bzip2; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
DRIVER=$(dirname "$0")/stop_driver.py

CG=$BLKIO/vantelio-multi.$$
mkdir "$CG"
THROTTLED=()
multi_cleanup() {
    local dev
    for dev in "${THROTTLED[@]}"; do
        unthrottle "$dev"
    done
    [[ -e $CG/cgroup.procs ]] && while read -r pid; do
        echo "$pid" >"$BLKIO/cgroup.procs"
    done <"$CG/cgroup.procs"
    rmdir "$CG" 2>/dev/null
    # The tmpfs goes only once its loop devices are detached.
    [[ -n ${FULL:-} ]] && losetup -d "$FULL" 2>/dev/null
    [[ -n ${FULL2:-} ]] && losetup -d "$FULL2" 2>/dev/null
    [[ -n ${WFULL:-} ]] && losetup -d "$WFULL" 2>/dev/null
    vh_cleanup
}
trap multi_cleanup EXIT

majmin() {
    printf '%d:%d' "0x$(stat -c %t "$1")" "0x$(stat -c %T "$1")"
}
# throttle DEV read|write BYTES_PER_SECOND: the helper's reads or writes of DEV held to that.
throttle() {
    echo "$(majmin "$1") $3" >"$CG/blkio.throttle.$2_bps_device"
    THROTTLED+=("$1")
}
unthrottle() {
    local kind
    for kind in read write; do
        echo "$(majmin "$1") 0" >"$CG/blkio.throttle.${kind}_bps_device" 2>/dev/null
    done
}
# A tiny throttle: a 4 MiB chunk takes minutes, so the drive stays where it is until lifted.
HOLD=65536

# in_cgroup ARGS...: the helper in the throttled group.
in_cgroup() {
    sh -c 'echo $$ >"$0/cgroup.procs" && exec "$@"' "$CG" "$HELPER" "$@"
}

# start_helper ARGS...: the helper in the background, in the group, its output in $WORK/out;
# its standard input is the pipe of descriptor 3 (`echo STOP >&3`).
start_helper() {
    rm -f "$WORK/in"
    mkfifo "$WORK/in"
    in_cgroup "$@" >"$WORK/out" 2>"$WORK/err" <"$WORK/in" &
    PID=$!
    exec 3>"$WORK/in"
}
# wait_for REGEX [COUNT]: until COUNT (default 1) lines of the output match (60 s at most).
wait_for() {
    local n=${2:-1}
    for _ in $(seq 1200); do
        (($(grep -cE "$1" "$WORK/out") >= n)) && return 0
        sleep 0.05
    done
    return 1
}
end_helper() {
    exec 3>&-
    wait "$PID"
    RC=$?
    read_output
    ERR=$(cat "$WORK/err")
}

new_loop A 100
new_loop B 100
new_loop C 100
new_loop SMALL 16
for dev in "$A" "$B" "$C" "$SMALL"; do
    fixture_usb "${dev#/dev/}"
done
# A loop device over a sparse file on a tmpfs that holds 24 MiB: writes past that fail (ENOSPC).
mkdir "$WORK/tiny"
mount -t tmpfs -o size=24m tmpfs "$WORK/tiny"
VH_MOUNTS+=("$WORK/tiny")
truncate -s 100M "$WORK/tiny/backing" "$WORK/tiny/backing2"
FULL=$(losetup -f --show "$WORK/tiny/backing")
VH_LOOPS+=("$FULL")
FULL2=$(losetup -f --show "$WORK/tiny/backing2")
VH_LOOPS+=("$FULL2")
fixture_usb "${FULL#/dev/}"
fixture_usb "${FULL2#/dev/}"
mount_fixture

# Larger than the ring the drives are fed from (64 MiB), so that a drive held at its start is
# left far behind; a multiple of 4 KiB, so the write reads nothing back.
IMG=$WORK/image.iso
IMG_SIZE=$((80 << 20))
head -c "$IMG_SIZE" /dev/urandom >"$IMG"
SMALL_IMG=$WORK/small.iso
head -c $((6 << 20)) /dev/urandom >"$SMALL_IMG"
zstd -q -c "$IMG" >"$WORK/image.iso.zst"
# Counted before the write (bzip2 records no size), for long enough to be stopped in.
bzip2 -c "$SMALL_IMG" >"$WORK/one.bz2"
for _ in 1 2 3 4 5 6 7 8; do cat "$WORK/one.bz2"; done >"$WORK/small.iso.bz2"
chmod 644 "$WORK"/*.iso*

holds() {
    cmp -s -n "$(stat -c %s "$1")" "$1" "$2"
}
ends_zeroed() {
    local size
    size=$(blockdev --getsize64 "$1")
    cmp -s -n $((1 << 20)) "$1" /dev/zero &&
        cmp -s -i $((size - (1 << 20))):0 -n $((1 << 20)) "$1" /dev/zero
}
# drive_ok OUT DEV: DEV's own lines went through write, flush and verify, its percentages those
# of a one-drive burn of the same image ($ALONE), to 100.
drive_ok() {
    local lines
    lines=$(grep "^DRIVE:$2 " <<<"$1" | cut -d' ' -f2-)
    [[ $(grep '^PHASE:' <<<"$lines" | tr '\n' ' ') == "PHASE:write PHASE:flush PHASE:verify " ]] &&
        [[ $(grep '^PROGRESS:' <<<"$lines") == "$ALONE" ]] &&
        ! grep -vqE '^(PHASE:[a-z]+|PROGRESS:[0-9]+|RATE:[0-9]+ -?[0-9]+)$' <<<"$lines"
}
# alone IMAGE: the PROGRESS lines of a one-drive burn of IMAGE, into $ALONE.
alone() {
    run_helper burn "$1" "$A"
    [[ $RC -eq 0 ]] || { echo "a one-drive burn of $1 failed: $OUT"; exit 1; }
    ALONE=$(grep '^PROGRESS:' <<<"$OUT")
}
# job_lines_ok OUT: besides DRIVE and RESULT lines, the job's own PROGRESS rises to 100.
job_lines_ok() {
    progress_ok "$(grep -vE '^(DRIVE|RESULT):' <<<"$1")"
}
results() {
    grep '^RESULT:' <<<"$1" | tr '\n' ' ' | sed 's/ $//'
}

# Raw and compressed: three drives written and verified; a drive held at its start holds back
# no other with a raw image (the two others reach 100 while it is held, then it catches up
# reading its own chunks from the file); with a compressed one, all three are still written.
for image in "$IMG" "$WORK/image.iso.zst"; do
    name=${image##*/}
    alone "$image"
    throttle "$C" write $HOLD
    start_helper burn "$image" "$A" "$B" "$C"
    if [[ $name == *.iso ]]; then
        others_done=no
        wait_for "^DRIVE:($A|$B) PROGRESS:100$" 2 && others_done=yes
    else
        others_done=n/a
    fi
    # Held for a while after its write began: long enough for a rate line.
    wait_for "^DRIVE:$C PHASE:write$"
    sleep 1.5
    unthrottle "$C"
    end_helper
    if [[ $RC -eq 0 && $others_done != no && -z $ERR ]] && holds "$IMG" "$A" && holds "$IMG" "$B" &&
        holds "$IMG" "$C" && drive_ok "$OUT" "$A" && drive_ok "$OUT" "$B" &&
        drive_ok "$OUT" "$C" && job_lines_ok "$OUT" &&
        [[ $(results "$OUT") == "RESULT:$A ok RESULT:$B ok RESULT:$C ok" ]] &&
        grep -qE "^DRIVE:$C RATE:[0-9]+ -?[0-9]+$" <<<"$OUT"; then
        pass "$name to three drives: each byte-exact and verified, its own lines and rate, results in order, exit 0 (others done while one was held: $others_done)"
    else
        failed "$name to three drives" "exit $RC, others done while held: $others_done" \
            "stderr: $ERR" "results: $(results "$OUT")" "stdout: $(grep -v PROGRESS <<<"$OUT" | head -n 20)"
    fi
done

# One of three fails mid-write: the other two are written and verified, the failing one named,
# with its own ERROR line; exit 11 and a closing ERROR line saying which.
alone "$IMG"
run_helper burn "$IMG" "$A" "$FULL" "$B"
if [[ $RC -eq 11 ]] && holds "$IMG" "$A" && holds "$IMG" "$B" && drive_ok "$OUT" "$A" &&
    drive_ok "$OUT" "$B" &&
    [[ $(results "$OUT") == "RESULT:$A ok RESULT:$FULL failed 6 RESULT:$B ok" ]] &&
    grep -q "^DRIVE:$FULL ERROR:writing $FULL failed at byte .*No space left on device" <<<"$OUT" &&
    [[ $(tail -n 1 <<<"$OUT") == "ERROR:2 of 3 drives written and verified; $FULL failed: writing $FULL failed"* ]] &&
    job_lines_ok "$(sed '$d' <<<"$OUT")"; then
    pass "one of three failing mid-write: the two others written and verified, $FULL named, exit 11"
else
    failed "one of three failing mid-write" "exit $RC" "results: $(results "$OUT")" \
        "stdout: $(grep -v PROGRESS <<<"$OUT" | tail -n 8)"
fi

# One of three loses a sector's write (a loop device over a file on a FUSE share that keeps the
# 512 bytes at 8 MiB as they were): its read-back fails alone (7), its ends zeroed again.
if [[ -n ${MIRRORFS:-} && -x $MIRRORFS ]]; then
    mkdir -p "$WORK/lossy-src" "$WORK/lossy"
    head -c $((100 << 20)) /dev/urandom >"$WORK/lossy-src/backing"
    MIRRORFS_LOSE=$((8 << 20)) "$MIRRORFS" "$WORK/lossy-src" "$WORK/lossy"
    LOSSY=$(losetup -f --show "$WORK/lossy/backing")
    fixture_usb "${LOSSY#/dev/}"
    run_helper burn "$IMG" "$A" "$LOSSY" "$B"
    if [[ $RC -eq 11 ]] && holds "$IMG" "$A" && holds "$IMG" "$B" && ends_zeroed "$LOSSY" &&
        [[ $(results "$OUT") == "RESULT:$A ok RESULT:$LOSSY failed 7 RESULT:$B ok" ]] &&
        grep -q "^DRIVE:$LOSSY ERROR:verification failed at byte 8 388 608: $LOSSY does not hold the image $IMG" <<<"$OUT" &&
        ! grep -q "^DRIVE:$LOSSY PROGRESS:100$" <<<"$OUT"; then
        pass "one of three losing a sector's write: its verification fails alone (7), its ends zeroed, exit 11"
    else
        failed "one of three losing a sector" "exit $RC" "results: $(results "$OUT")" \
            "stdout: $(grep -v PROGRESS <<<"$OUT" | tail -n 4)"
    fi
    losetup -d "$LOSSY"
    umount "$WORK/lossy" 2>/dev/null || umount -l "$WORK/lossy"
else
    echo "# no mirrorfs (libfuse3-dev): the lost sector's case is left out"
fi

# Every drive failing (the two share a tmpfs too small for either): the first failure's status.
run_helper burn "$IMG" "$FULL" "$FULL2"
if [[ $RC -eq 6 && $(results "$OUT") == "RESULT:$FULL failed 6 RESULT:$FULL2 failed 6" &&
    $(tail -n 1 <<<"$OUT") == "ERROR:0 of 2 drives written and verified; $FULL failed: "*"; $FULL2 failed: "* ]]; then
    pass "every drive failing mid-write: each named, the first failure's status (6)"
else
    failed "every drive failing" "exit $RC" "stdout: $(grep -v PROGRESS <<<"$OUT" | tail -n 4)"
fi

# Refusals before anything is written on any drive: one ERROR line naming the refused device,
# no drive's lines, every drive unchanged.
new_loop PLAIN 100
fixture_real "${PLAIN#/dev/}"
cases=(
    "too small|4|burn $IMG $A $B $SMALL|ERROR:the image $IMG (83.9 MB) is larger than the drive $SMALL"
    "not a USB disk|4|burn $IMG $A $PLAIN $B|ERROR:refusing $PLAIN: it is not attached over USB"
    "the same device twice|4|burn $IMG $A $B $A|ERROR:refusing $A: it was given twice"
    "more than 16 devices|2|burn $IMG $(printf "$A %.0s" $(seq 17))|ERROR:"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r what want args says <<<"$entry"
    before="$(sum_of "$A") $(sum_of "$B") $(sum_of "$SMALL") $(sum_of "$PLAIN")"
    # shellcheck disable=SC2086 # the arguments are words
    run_helper $args
    after="$(sum_of "$A") $(sum_of "$B") $(sum_of "$SMALL") $(sum_of "$PLAIN")"
    if [[ $RC -eq $want && $before == "$after" && $OUT != *DRIVE:* && $OUT != *RESULT:* ]] &&
        error_line_ok "$OUT" && [[ $(tail -n 1 <<<"$OUT") == "$says"* ]]; then
        pass "refused ($what): exit $RC, the device named, nothing written anywhere"
    else
        failed "refused ($what)" "exit $RC (want $want)" "stdout: $OUT" "changed: $([[ $before == "$after" ]] || echo yes)"
    fi
done

# A Windows installer to several drives: its files onto each, copied and verified on each
# drive's own thread; one drive over a tmpfs too small for the files fails alone; a stop while
# the drives are held in their first writes stops both. --raw still writes it byte for byte to
# each.
if small=$("$(dirname "$0")/../lib/windows-image" small) &&
    command -v 7z >/dev/null && command -v mcopy >/dev/null && command -v fsck.fat >/dev/null; then
    WIN=$WORK/windows.iso
    cp "$small" "$WIN"
    chmod 644 "$WIN"
    rm -rf "$WORK/want"
    7z x -tudf -o"$WORK/want" "$WIN" >/dev/null
    # stick_ok DEV: DEV holds a FAT32 partition at 1 MiB that fsck.fat accepts, with every file
    # and folder of the image's tree and nothing else, and its lines went through its phases.
    stick_ok() {
        local phases
        rm -rf "$WORK/got" "$WORK/part.img"
        mkdir "$WORK/got"
        phases=$(grep "^DRIVE:$1 PHASE:" <<<"$OUT" | cut -d' ' -f2 | tr '\n' ' ')
        dd if="$1" of="$WORK/part.img" bs=1M skip=1 count=98 status=none
        [[ $phases == "PHASE:format PHASE:copy PHASE:verify " ]] &&
            grep -q "^DRIVE:$1 PROGRESS:100$" <<<"$OUT" &&
            fsck.fat -n "$WORK/part.img" >/dev/null 2>&1 &&
            mcopy -s -n -m -i "$1@@1M" '::/*' "$WORK/got/" 2>/dev/null &&
            diff -r "$WORK/want" "$WORK/got" >/dev/null
    }
    mkdir "$WORK/wtiny"
    mount -t tmpfs -o size=8m tmpfs "$WORK/wtiny"
    VH_MOUNTS+=("$WORK/wtiny")
    truncate -s 100M "$WORK/wtiny/backing"
    WFULL=$(losetup -f --show "$WORK/wtiny/backing")
    VH_LOOPS+=("$WFULL")
    fixture_usb "${WFULL#/dev/}"

    PKEXEC_UID=65534 run_helper burn "$WIN" "$A" "$B"
    if [[ $RC -eq 0 && -z $ERR && $(results "$OUT") == "RESULT:$A ok RESULT:$B ok" ]] &&
        stick_ok "$A" && stick_ok "$B" && job_lines_ok "$OUT"; then
        pass "a Windows installer to two drives: each with the image's files, verified, exit 0"
    else
        failed "a Windows installer to two drives" "exit $RC" "stderr: $ERR" \
            "stdout: $(grep -v PROGRESS <<<"$OUT" | head -n 20)"
    fi

    run_helper burn "$WIN" "$A" "$WFULL" "$B"
    if [[ $RC -eq 11 && $(results "$OUT") == "RESULT:$A ok RESULT:$WFULL failed "[0-9]*" RESULT:$B ok" ]] &&
        grep -q "^DRIVE:$WFULL ERROR:.*$WFULL.*No space left on device" <<<"$OUT" &&
        [[ $(tail -n 1 <<<"$OUT") == "ERROR:2 of 3 drives written and verified; $WFULL failed: "* ]] &&
        stick_ok "$A" && stick_ok "$B" && ends_zeroed "$WFULL"; then
        pass "a Windows installer, one of three failing mid-copy: the two others verified, $WFULL named and its ends zeroed, exit 11"
    else
        failed "a Windows installer, one of three failing" "exit $RC" "results: $(results "$OUT")" \
            "stdout: $(grep -v PROGRESS <<<"$OUT" | tail -n 8)"
    fi

    for dev in "$A" "$B"; do
        throttle "$dev" write $HOLD
    done
    start_helper burn "$WIN" "$A" "$B"
    wait_for "^DRIVE:/dev/[a-z0-9]+ PHASE:format$" 2
    echo STOP >&3
    for dev in "$A" "$B"; do
        unthrottle "$dev"
    done
    end_helper
    if [[ $RC -eq 9 && $(results "$OUT") == "RESULT:$A stopped RESULT:$B stopped" ]] &&
        ends_zeroed "$A" && ends_zeroed "$B" && ! grep -q '^PROGRESS:100$' <<<"$OUT"; then
        pass "a Windows installer to two drives stopped while formatting: exit 9, both stopped and their ends zeroed"
    else
        failed "a Windows installer stopped" "exit $RC" "results: $(results "$OUT")" \
            "last line: $(tail -n 1 <<<"$OUT")"
    fi

    run_helper burn "$WIN" "$A" "$B" --raw
    if [[ $RC -eq 0 ]] && holds "$WIN" "$A" && holds "$WIN" "$B"; then
        pass "a Windows installer with --raw: written byte for byte to both drives"
    else
        failed "a Windows installer with --raw to two drives" "exit $RC" "stdout: $(grep -v PROGRESS <<<"$OUT" | tail -n 4)"
    fi
else
    echo "# no Windows-like image, 7z or mtools: the Windows installer's cases are left out"
fi

# A stop while the three drives write (each held inside its first writes), while they verify
# (held in their read-back), and while a compressed image is counted (its decoder held): every
# drive stopped, each wiped as a stopped burn is; before any change, nothing written.
for run in write:image.iso write:image.iso.zst verify:image.iso; do
    phase=${run%%:*} image=$WORK/${run#*:}
    kind=$([[ $phase == write ]] && echo write || echo read)
    when=$([[ $phase == write ]] && echo writing || echo verifying)
    for dev in "$A" "$B" "$C"; do
        throttle "$dev" "$kind" $HOLD
    done
    start_helper burn "$image" "$A" "$B" "$C"
    wait_for "^DRIVE:/dev/[a-z0-9]+ PHASE:$phase$" 3
    echo STOP >&3
    for dev in "$A" "$B" "$C"; do
        unthrottle "$dev"
    done
    end_helper
    if [[ $RC -eq 9 ]] && ends_zeroed "$A" && ends_zeroed "$B" && ends_zeroed "$C" &&
        [[ $(results "$OUT") == "RESULT:$A stopped RESULT:$B stopped RESULT:$C stopped" ]] &&
        [[ $(tail -n 1 <<<"$OUT") == "ERROR:0 of 3 drives written and verified; $A stopped: stopped on request while $when $A; the drive was changed and holds no usable data"* ]] &&
        ! grep -q '^PROGRESS:100$' <<<"$OUT"; then
        pass "a STOP line while the three drives are $when ${image##*/}: exit 9, each stopped and its ends zeroed"
    else
        failed "stop while the drives are $when ${image##*/}" "exit $RC" "results: $(results "$OUT")" \
            "last line: $(tail -n 1 <<<"$OUT")"
    fi
done

before="$(sum_of "$A") $(sum_of "$B") $(sum_of "$C")"
RUN=$(python3 "$DRIVER" --at '^PHASE:check$' --hold-child --settle 0.1 --out "$WORK/out" -- \
    "$HELPER" burn "$WORK/small.iso.bz2" "$A" "$B" "$C" 2>"$WORK/err")
read -r RC _ <<<"$RUN"
read_output
if [[ $RC -eq 9 && $OUT != *DRIVE:* && $(tail -n 1 <<<"$OUT") == "ERROR:stopped on request"*"nothing was written" &&
    $before == "$(sum_of "$A") $(sum_of "$B") $(sum_of "$C")" ]]; then
    pass "stopped while counting a compressed image for three drives: exit 9, nothing written on any"
else
    failed "stop while counting" "exit $RC" "stdout: $OUT"
fi

# A save prints its rate too, without a drive's prefix (held for a while as it reads).
throttle "$A" read $HOLD
start_helper save "$A" "$WORK/saved.img"
wait_for '^PHASE:read$'
sleep 1.5
unthrottle "$A"
end_helper
if [[ $RC -eq 0 ]] && grep -qE '^RATE:[0-9]+ -?[0-9]+$' <<<"$OUT" && cmp -s "$WORK/saved.img" "$A" &&
    progress_ok "$(grep -v '^RATE:' <<<"$OUT")"; then
    pass "a save's RATE lines"
else
    failed "a save's RATE lines" "exit $RC" "stdout: $(head -n 5 <<<"$OUT")"
fi
rm -f "$WORK/saved.img"*

# A drive that stops making progress (its write held in the kernel) is given up on after 30
# seconds: the job ends without it, the two others written and verified. Its thread is still in
# the kernel when the job's output ends; the helper's exit comes once the write is let go.
throttle "$C" write 4096
start_helper burn "$IMG" "$A" "$B" "$C"
wait_for "^RESULT:$C " || true
sleep 0.5
unthrottle "$C"
end_helper
if [[ $RC -eq 11 ]] && holds "$IMG" "$A" && holds "$IMG" "$B" &&
    [[ $(results "$OUT") == "RESULT:$A ok RESULT:$B ok RESULT:$C failed 6" ]] &&
    grep -q "^DRIVE:$C ERROR:giving up on $C: it made no progress for 30 seconds; the drive was changed and holds no usable data$" <<<"$OUT" &&
    [[ $(tail -n 1 <<<"$OUT") == "ERROR:2 of 3 drives written and verified; $C failed: giving up on $C"* ]]; then
    pass "a drive stalled for 30 s given up on alone: the two others written and verified, exit 11"
else
    failed "a stalled drive" "exit $RC" "results: $(results "$OUT")" "stdout: $(grep -v PROGRESS <<<"$OUT" | tail -n 6)"
fi

finish

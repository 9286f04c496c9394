#!/usr/bin/env bash
# Stopping the real helper binary: a STOP line on its standard input in each phase (format,
# write, flush, verify) ends it with status 9, an ERROR line saying so, and no valid-looking table
# left on the drive; the end of its input is no stop; and the waits the helper cannot shorten by
# itself are cut by a stop too: an image read that stalls, an image-opening child its user has
# stopped (SIGSTOP), and mkfs.fat. The time from request to exit is only bounded loosely here
# (5 s: a hang fails); bench/stop measures it.
source "$(dirname "$0")/lib.sh"

[[ -x ${MIRRORFS:-} ]] || skip "no mirrorfs test file system (build with libfuse3-dev)"
command -v fusermount3 >/dev/null || skip "fusermount3 is not installed (package fuse3)"
[[ -c /dev/fuse ]] || skip "no /dev/fuse"
for tool in setpriv python3 blkid sfdisk; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
DRIVER=$(dirname "$0")/stop_driver.py
# A copy of the helper of this test's own: "no helper left" then means none of ours, not one a
# test running beside this one has started from the same build.
install -m 755 "$HELPER" "$WORK/vantelio-helper"
HELPER=$WORK/vantelio-helper
install -m 755 "$MIRRORFS" "$WORK/mirrorfs"
MIRRORFS=$WORK/mirrorfs

new_loop DISK 96
fixture_usb "${DISK#/dev/}"
mount_fixture
BOUND=5

# The image on a slow share of the user's (nobody's): every read waits a little, so each phase
# lasts long enough to be stopped in; reads stall altogether while $STALL exists. It answers one
# request at a time (-s), so while a read stalls even closing the image waits.
TUID=65534
U=$WORK/user
mkdir -p "$U/src" "$U/share"
head -c $((40 << 20)) /dev/urandom >"$U/src/image.iso"
chown -R $TUID:$TUID "$U"
chmod 755 "$U"
STALL=$U/stall
setpriv --reuid=$TUID --regid=$TUID --clear-groups -- env MIRRORFS_DELAY_MS=3 \
    MIRRORFS_STALL="$STALL" "$MIRRORFS" "$U/src" "$U/share" -s
VH_MOUNTS+=("$U/share")
IMG=$U/share/image.iso

# A mkfs.fat that takes its time: a stand-in in front of the real one (the helper runs it by
# its absolute path), which it must kill with everything it started.
standin_mkfs "[ -e \"$WORK/slow-mkfs\" ] && sleep 30"

# stopped RUN_OUTPUT: the helper ended with 9 within the bound, its last line an ERROR line.
check_stop() {
    local what=$1 says=$2 holds=$3
    read -r rc took <<<"$RUN"
    local last
    last=$(grep . "$WORK/out" | strip_codes | tail -n 1)
    if [[ $rc -eq 9 ]] && awk -v t="$took" -v b=$BOUND 'BEGIN { exit !(t >= 0 && t < b) }' &&
        [[ $last == "ERROR:$says"*"$holds"* ]] && ! grep -q '^PROGRESS:100$' "$WORK/out"; then
        return 0
    fi
    failed "$what" "exit $rc after ${took}s" "last line: $last"
    return 1
}
# No partition table, file system or other signature that blkid or sfdisk would take for one.
no_table() {
    [[ -z $(blkid -p -o export "$DISK" 2>/dev/null) ]] && ! sfdisk -d "$DISK" >/dev/null 2>&1
}
fill() { head -c $((96 << 20)) /dev/urandom >"$DISK"; }
helper_gone() { ! pgrep -f "^$HELPER " >/dev/null && ! pgrep -f "$WORK/mkfs.fat" >/dev/null; }

# --- A STOP line in each phase. The flush of a loop device is short: a STOP sent as it starts
# may find the helper verifying already, and the line then says so.
# phase | helper arguments | stop when this line comes | the ERROR line starts
phases=(
    "format|burn $IMG $DISK --format|^PHASE:format$|stopped on request while formatting $DISK"
    "write|burn $IMG $DISK|^PROGRESS:[2-9]$|stopped on request while writing $DISK"
    "flush|burn $IMG $DISK|^PHASE:flush$|stopped on request while (flushing|verifying) $DISK"
    "verify|burn $IMG $DISK|^PROGRESS:6[0-9]$|stopped on request while verifying $DISK"
)
for row in "${phases[@]}"; do
    IFS='|' read -r phase args at says <<<"$row"
    fill
    [[ $phase == format ]] && touch "$WORK/slow-mkfs"
    read -r -a argv <<<"$args"
    RUN=$(PKEXEC_UID=$TUID python3 "$DRIVER" --at "$at" --out "$WORK/out" -- "$HELPER" "${argv[@]}")
    rm -f "$WORK/slow-mkfs"
    read -r rc took <<<"$RUN"
    last=$(grep . "$WORK/out" | strip_codes | tail -n 1)
    if [[ $rc -eq 9 && $last =~ ^ERROR:${says}.*holds\ no\ usable\ data$ ]] &&
        awk -v t="$took" -v b=$BOUND 'BEGIN { exit !(t >= 0 && t < b) }' && no_table &&
        helper_gone; then
        pass "STOP while in $phase: exit 9 after ${took}s, \"${last#ERROR:}\", no table left"
    else
        failed "STOP while in $phase" "exit $rc after ${took}s" "last line: $last" \
            "blkid: $(blkid -p -o export "$DISK" 2>&1)"
    fi
done

# --- A plain format stopped while mkfs.fat runs (a STOP line, or Ctrl-C in the terminal that
# started it: SIGINT to its whole process group, which mkfs.fat, in a group of its own, does
# not get). Both exit 9, not 8, and mkfs.fat goes with the helper.
for how in line INT-group; do
    fill
    touch "$WORK/slow-mkfs"
    RUN=$(python3 "$DRIVER" --how "$how" --at '^PHASE:filesystem$' --out "$WORK/out" -- \
        "$HELPER" format "$DISK")
    rm -f "$WORK/slow-mkfs"
    [[ $how == line ]] && says="stopped on request" || says="stopped by SIGINT"
    if check_stop "format stopped ($how) while mkfs.fat runs" "$says while formatting $DISK" \
        "holds no usable data"; then
        if no_table && helper_gone; then
            pass "format stopped ($how) while mkfs.fat runs: exit 9, mkfs.fat gone, no table left"
        else
            failed "format stopped ($how): leftovers" "$(pgrep -af mkfs.fat)" \
                "blkid: $(blkid -p -o export "$DISK" 2>&1)"
        fi
    fi
done

# --- The image's read stalls mid-write (its share stopped answering): a STOP line or SIGTERM
# ends the wait at once; neither the reader left behind nor the close of the image (which waits
# for the share) holds the exit up. udev runs, as on a desktop (its control socket's place, in
# this namespace only): after the stop the helper asks it to read the drive again and waits for
# it, which must start no program (a child's copy of the stalled image would never close).
mkdir -p /run/udev
mount -t tmpfs -o size=1m,mode=755 udev-standin /run/udev
: >/run/udev/control
for how in line TERM; do
    fill
    RUN=$(PKEXEC_UID=$TUID python3 "$DRIVER" --how "$how" --at '^PROGRESS:[1-9]$' \
        --stall "$STALL" --out "$WORK/out" -- "$HELPER" burn "$IMG" "$DISK")
    rm -f "$STALL"
    [[ $how == line ]] && says="stopped on request" || says="stopped by SIGTERM"
    if check_stop "stalled image read, stopped ($how)" "$says while writing $DISK" \
        "holds no usable data"; then
        if no_table; then
            pass "stalled image read, stopped ($how): exit 9 after ${took}s, no table left"
        else
            failed "stalled image read ($how): a table is left" "$(blkid -p "$DISK" 2>&1)"
        fi
    fi
done
umount /run/udev

# --- The image-opening child, stopped by its user (SIGSTOP) before it answers: the helper does
# not wait for it, and nothing is written.
for how in line TERM; do
    fill
    disk_sum=$(sum_of "$DISK")
    touch "$STALL"  # holds the child in its first read until it is stopped
    chown $TUID "$STALL"
    RUN=$(PKEXEC_UID=$TUID python3 "$DRIVER" --how "$how" --hold-child --stall "$STALL" \
        --out "$WORK/out" -- "$HELPER" burn "$IMG" "$DISK")
    rm -f "$STALL"
    [[ $how == line ]] && says="stopped on request" || says="stopped by SIGTERM"
    if check_stop "image-opening child stopped, then ($how)" \
        "$says before anything was changed" "nothing was written"; then
        if [[ $(sum_of "$DISK") == "$disk_sum" ]]; then
            pass "image-opening child stopped by its user, then ($how): exit 9, nothing written"
        else
            failed "image-opening child stopped ($how): the drive changed"
        fi
    fi
done

# --- The end of standard input is no stop: the burn goes on to the end.
fill
PKEXEC_UID=$TUID timeout 60 "$HELPER" burn "$IMG" "$DISK" </dev/null >"$WORK/out" 2>"$WORK/err"
rc=$?
if [[ $rc -eq 0 ]] && progress_ok "$(cat "$WORK/out")" &&
    cmp -s -n $((40 << 20)) "$U/src/image.iso" "$DISK"; then
    pass "standard input at its end from the start: the burn completes"
else
    failed "end of standard input" "exit $rc" "stderr: $(cat "$WORK/err")"
fi

finish

#!/usr/bin/env bash
# Saving a stick as an image with the real helper binary, as an unprivileged user would through
# pkexec: a stick holding a DOS table and two file systems saved in each format and decoded
# byte-exact by the format's own tool, its .sha256 checked by sha256sum; --used-only up to the
# end of the last partition (DOS and GPT); outputs the user may not make or replace (a symbolic
# link to root's file, root's folder, a full file system, someone else's file in a sticky folder,
# a file system that fills up mid-way) refused or stopped with nothing left and no file of
# root's made; a stick mounted read-write refused, a read-only mount saved; a stop while reading
# and while verifying; and the saved image burnt back onto another stick. The stick's bytes are
# compared before and after every case.
source "$(dirname "$0")/lib.sh"

for tool in partx sfdisk mkfs.fat mkfs.ext4 zstd xz gzip setpriv python3 findmnt; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
grep -qw ext4 /proc/filesystems || skip "no ext4 in this kernel"
DRIVER=$(dirname "$0")/stop_driver.py
install -m 755 "$HELPER" "$WORK/vantelio-helper"
HELPER=$WORK/vantelio-helper

TUID=65534
as_user() { setpriv --reuid=$TUID --regid=$TUID --clear-groups -- "$@"; }
U=$WORK/user
mkdir -p "$U"
chown $TUID:$TUID "$U"

# The stick: 64 MiB of random bytes, a DOS table, FAT from 1 MiB (10 MiB), ext4 from 11 MiB
# (20 MiB, ending at 31 MiB); what lies after it stays random.
new_loop STICK 64
echo -e 'start=2048, size=20480, type=c\nstart=22528, size=40960, type=83' |
    sfdisk -q "$STICK" >/dev/null 2>&1
mkfs.fat --offset 2048 -n SAVED "$STICK" 10240 >/dev/null 2>&1
mkdir -p "$WORK/content"
head -c 300000 /dev/urandom >"$WORK/content/data.bin"
mkfs.ext4 -q -F -d "$WORK/content" -E offset=$((22528 * 512)),lazy_itable_init=0,lazy_journal_init=0 \
    "$STICK" 20M
partx -a "$STICK" || skip "partx cannot add partitions here"
USED=$((63488 * 512))
new_loop OTHER 64
# A GPT stick: its one partition ends at 9 MiB.
new_loop GPT 16
echo -e 'label: gpt\nstart=2048, size=16384, type=L' | sfdisk -q "$GPT" >/dev/null 2>&1
new_loop PLAIN 8  # random bytes, no table
for d in "$STICK" "$OTHER" "$GPT" "$PLAIN"; do
    fixture_usb "${d#/dev/}"
done
fixture_partition "${STICK#/dev/}" "${STICK#/dev/}p1"
fixture_partition "${STICK#/dev/}" "${STICK#/dev/}p2"
mount_fixture
STICK_SUM=$(sum_of "$STICK")
MARK=$WORK/mark
touch "$MARK"

# Files root made since the mark, where the helper was pointed (the test's own captures and
# the loop devices' backing files aside).
root_files() {
    find "$WORK" -newer "$MARK" -user root ! -type d \
        ! -path "$WORK/out" ! -path "$WORK/err" ! -path "$WORK/run" ! -path "$WORK/backing.*" 2>/dev/null
}
# unchanged: the stick as it was, and no file of root's made (else it says what changed).
unchanged() {
    local why=()
    [[ $(sum_of "$STICK") == "$STICK_SUM" ]] || why+=("the stick's bytes changed")
    [[ -z $(root_files) ]] || why+=("root's files: $(root_files | tr '\n' ' ')")
    CHANGED=${why[*]}
    [[ -z $CHANGED ]]
}
save() { PKEXEC_UID=$TUID run_helper save "$@"; }
decode() {
    case $1 in
        *.zst) zstd -dc "$1" ;;
        *.xz) xz -dc "$1" ;;
        *.gz) gzip -dc "$1" ;;
        *) cat "$1" ;;
    esac
}

# --- Each format: decoded by its own tool to the stick's bytes, the sum checked by sha256sum
# in the folder, the files the user's (with the user's umask), nothing else left there.
OUTDIR=$U/images
mkdir -p "$OUTDIR"
chown $TUID:$TUID "$OUTDIR"
for name in stick.img stick.img.zst stick.img.xz stick.img.gz; do
    (umask 027 && save "$STICK" "$OUTDIR/$name" && declare -p RC OUT ERR >"$WORK/run")
    source "$WORK/run"
    f=$OUTDIR/$name
    owner=$(stat -c '%u %a' "$f" 2>/dev/null)
    left=$(ls -A "$OUTDIR" | grep '^\.')
    if [[ $RC -eq 0 ]] && progress_ok "$(grep -vE '^RATE:[0-9]+ -?[0-9]+$' <<<"$OUT")" &&
        [[ $(phases_of "$OUT") == "read verify" ]] && cmp -s <(decode "$f") "$STICK" && (cd "$OUTDIR" && sha256sum -c --status "$name.sha256") &&
        [[ $(cat "$f.sha256") == "$(cd "$OUTDIR" && sha256sum "$name")" && $owner == "$TUID 640" &&
            -z $left ]] && unchanged; then
        pass "$name: decoded byte-exact, its .sha256 checked, the user's file (mode 640)"
    else
        failed "$name" "exit $RC" "stderr: $ERR" "owner/mode: $owner" "left: $left" \
            "root's files: $(root_files)"
    fi
done

# --- --used-only: up to the end of the last partition (DOS, GPT); a stick without a table
# whole.
# stick | name | bytes expected
used=(
    "$STICK|used.img.zst|$USED"
    "$GPT|gpt.img.gz|$(((2048 + 16384) * 512))"
    "$PLAIN|plain.img.xz|$((8 << 20))"
)
for row in "${used[@]}"; do
    IFS='|' read -r dev name bytes <<<"$row"
    save "$dev" "$OUTDIR/$name" --used-only
    got=$(decode "$OUTDIR/$name" | wc -c)
    if [[ $RC -eq 0 && $got -eq $bytes ]] && cmp -s -n "$bytes" <(decode "$OUTDIR/$name") "$dev" &&
        unchanged; then
        pass "--used-only of $name: $got bytes, the stick's first"
    else
        failed "--used-only of $name" "exit $RC" "stderr: $ERR" "bytes: $got, not $bytes"
    fi
done

# --- Outputs the user cannot make or replace: refused before reading (5), nothing changed.
mkdir -p "$WORK/rootonly" "$WORK/sticky"
chmod 755 "$WORK/rootonly"
chmod 1777 "$WORK/sticky"
echo "root's" >"$WORK/rootfile"
echo "root's" >"$WORK/sticky/theirs.img.gz"
ln -s "$WORK/rootfile" "$OUTDIR/link.img.zst"
chown -h $TUID:$TUID "$OUTDIR/link.img.zst"
mkdir -p "$U/full"
mount -t tmpfs -o size=2m,mode=755,uid=$TUID full "$U/full"
VH_MOUNTS+=("$U/full")
as_user sh -c "cat /dev/zero >'$U/full/filler'" 2>/dev/null
touch "$MARK"
listing() { ls -lAR --time-style=+ "$WORK/rootonly" "$WORK/sticky" "$WORK/rootfile" "$OUTDIR" "$U/full"; }
before=$(listing)
# what | OUTPUT | the error says
refusals=(
    "a symbolic link to root's file|$OUTDIR/link.img.zst|is a symbolic link"
    "a folder only root can write|$WORK/rootonly/x.img|Permission denied"
    "a full file system|$U/full/x.img.zst|which is full"
    "someone else's file in a sticky folder|$WORK/sticky/theirs.img.gz|belongs to another user"
    "a folder that does not exist|$U/nowhere/x.img.xz|No such file or directory"
    "a name of another kind|$OUTDIR/stick.iso|must end in .img"
)
for row in "${refusals[@]}"; do
    IFS='|' read -r what output says <<<"$row"
    save "$STICK" "$output"
    want=5
    [[ $output == *.iso ]] && want=2
    if [[ $RC -eq $want && $ERR == *"$says"* && $OUT != *PROGRESS* ]] && error_line_ok "$OUT" &&
        [[ $OUT == *"nothing was saved" && $(listing) == "$before" ]] && unchanged &&
        [[ $(cat "$WORK/rootfile") == "root's" ]]; then
        pass "$what: refused before reading (${OUT#ERROR:})"
    else
        failed "$what" "exit $RC" "stdout: $OUT" "stderr: $ERR" \
            "$(diff <(echo "$before") <(listing))" "root's files: $(root_files)"
    fi
done
# Room for a few MiB only: the stick's random bytes do not fit once compressed (found while
# writing: 6, the temporary file gone); as a raw image it is refused at once (5).
umount "$U/full"
mount -t tmpfs -o size=6m,mode=755,uid=$TUID full "$U/full"
for row in "x.img.xz|6|its file system is full" "x.img|5|the image needs"; do
    IFS='|' read -r name want says <<<"$row"
    save "$STICK" "$U/full/$name"
    if [[ $RC -eq $want && $ERR == *"$says"* && -z $(ls -A "$U/full") ]] && unchanged; then
        pass "$name onto a small file system: exit $RC, nothing left (${ERR#cannot write })"
    else
        failed "$name onto a small file system" "exit $RC" "stderr: $ERR" "left: $(ls -A "$U/full")"
    fi
done

# --- Mounted: read-write refused (4), the mount left in place; read-only saved.
mkdir -p "$WORK/mnt"
# ext4 mounted read-write writes to its partition by itself: only the bytes around it compare.
around_p2() { { head -c $((22528 * 512)) "$STICK"; tail -c +$((USED + 1)) "$STICK"; } | sha256sum; }
mount -o rw "${STICK}p2" "$WORK/mnt"
VH_MOUNTS+=("$WORK/mnt")
around=$(around_p2)
save "$STICK" "$OUTDIR/mounted.img.zst"
if [[ $RC -eq 4 && $ERR == *"${STICK}p2 is mounted read-write on $WORK/mnt"* ]] &&
    findmnt -n "$WORK/mnt" >/dev/null && [[ ! -e $OUTDIR/mounted.img.zst ]] &&
    [[ $(around_p2) == "$around" && -z $(root_files) ]]; then
    pass "a partition mounted read-write: refused, the mount in place"
else
    failed "mounted read-write" "exit $RC" "stderr: $ERR"
fi
umount "$WORK/mnt"
STICK_SUM=$(sum_of "$STICK")
mount -o ro,noload "${STICK}p2" "$WORK/mnt"
save "$STICK" "$OUTDIR/mounted.img.zst"
if [[ $RC -eq 0 ]] && cmp -s <(zstd -dc "$OUTDIR/mounted.img.zst") "$STICK" &&
    findmnt -n "$WORK/mnt" >/dev/null && unchanged; then
    pass "a partition mounted read-only: saved, the mount in place"
else
    failed "mounted read-only" "exit $RC" "stderr: $ERR"
fi
umount "$WORK/mnt"
rm -f "$OUTDIR"/mounted.img.zst*
# Read-write in another mount namespace only (a program's private mount): refused too.
rm -f "$WORK/ready"
unshare -m --propagation private sh -c \
    "mount -o rw '${STICK}p2' '$WORK/mnt' && touch '$WORK/ready' && exec sleep 60" &
HOLDER=$!
for _ in $(seq 100); do [[ -e $WORK/ready ]] && break; sleep 0.05; done
around=$(around_p2)
save "$STICK" "$OUTDIR/mounted.img.zst"
elsewhere="${STICK}p2 is mounted read-write on $WORK/mnt in another mount namespace"
if [[ $RC -eq 4 && $ERR == *"$elsewhere (that of sleep (pid $HOLDER))"* &&
    ! -e $OUTDIR/mounted.img.zst && $(around_p2) == "$around" ]]; then
    pass "a partition mounted read-write in another namespace: refused, naming the program"
else
    failed "mounted read-write elsewhere" "exit $RC" "stderr: $ERR"
fi
kill "$HOLDER"
wait "$HOLDER" 2>/dev/null
rm -f "$WORK/ready"
STICK_SUM=$(sum_of "$STICK")

# --- A stop while reading (xz takes its time over random bytes) and while verifying (the
# user's child held with SIGSTOP): exit 9, nothing left in the folder, no process left.
STOPDIR=$U/stopped
mkdir -p "$STOPDIR"
chown $TUID:$TUID "$STOPDIR"
# how | at | options | phase
stops=(
    "line|^PROGRESS:[1-9]$||reading $STICK"
    "TERM|^PROGRESS:[1-9]$|--hold-child|reading $STICK"
    "line|^PHASE:verify$|--hold-child|verifying $STOPDIR/x.img.xz"
    "TERM|^PHASE:verify$|--hold-child|verifying $STOPDIR/x.img.xz"
)
for row in "${stops[@]}"; do
    IFS='|' read -r how at options says <<<"$row"
    RUN=$(PKEXEC_UID=$TUID python3 "$DRIVER" --how "$how" --at "$at" $options --settle 0.3 \
        --out "$WORK/out" -- "$HELPER" save "$STICK" "$STOPDIR/x.img.xz")
    read -r rc took <<<"$RUN"
    last=$(grep . "$WORK/out" | strip_codes | tail -n 1)
    [[ $how == line ]] && by="on request" || by="by SIGTERM"
    if [[ $rc -eq 9 && $last == "ERROR:stopped $by while $says"*"nothing was saved" &&
        -z $(ls -A "$STOPDIR") ]] && ! grep -q '^PROGRESS:100$' "$WORK/out" &&
        ! pgrep -f "^$HELPER " >/dev/null && unchanged; then
        pass "stopped ($how${options:+, child held}) while ${says%% *}: exit 9, nothing left"
    else
        failed "stopped ($how $options) while ${says%% *}" "exit $rc" "last line: $last" \
            "left: $(ls -A "$STOPDIR")" "$(pgrep -af "^$HELPER ")" "$CHANGED"
    fi
done

# --- The round trip: the saved images burnt back onto another stick with their sums beside
# them give the saved bytes (the used part's for --used-only; the stick itself has changed
# since, under its read-write mount).
for row in "stick.img.zst|$((64 << 20))" "used.img.zst|$USED"; do
    IFS='|' read -r name bytes <<<"$row"
    head -c $((64 << 20)) /dev/urandom >"$OTHER"
    PKEXEC_UID=$TUID run_helper burn "$OUTDIR/$name" "$OTHER"
    if [[ $RC -eq 0 ]] && cmp -s -n "$bytes" <(zstd -dc "$OUTDIR/$name") "$OTHER"; then
        pass "$name burnt back: the stick's first $bytes bytes"
    else
        failed "$name burnt back" "exit $RC" "stderr: $ERR"
    fi
done

finish

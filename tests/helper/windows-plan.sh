#!/usr/bin/env bash
# The real helper planning a Windows installer's files onto a loop device that the sysfs fixture
# presents as a USB disk, with images made by genisoimage -udf:
# - a STOP line that comes while tens of thousands of names sharing a basis are planned is
#   honoured there, at once, before anything changes;
# - a volume name starting with a blank labels the stick without it; names that differ only in
#   non-ASCII case are refused;
# - files that add up to more than the drive holds (hard links make a small image hold far more)
#   are refused before anything changes: the drive's mounted partition is still mounted.
source "$(dirname "$0")/lib.sh"
for tool in genisoimage partx sfdisk mkfs.ext4 findmnt; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done

# installer NAME LABEL: a Windows-like installer ($WORK/NAME.iso) of the tree $WORK/NAME, to
# which it adds sources/install.wim and bootmgr; only UDF holds the files, as in a real one.
installer() {
    local tree=$WORK/$1
    mkdir -p "$tree/sources"
    head -c 65536 /dev/urandom >"$tree/sources/install.wim"
    head -c 4096 /dev/urandom >"$tree/bootmgr"
    local hide=() entry
    for entry in "$tree"/*; do
        hide+=(-hide "${entry##*/}")
    done
    genisoimage -quiet -input-charset utf-8 -udf -iso-level 3 -allow-limited-size -V "$2" \
        "${hide[@]}" -o "$WORK/$1.iso" "$tree"
    chmod 644 "$WORK/$1.iso"
    rm -rf "$tree"
}

# --- A STOP while the names are planned. 24 000 names in one folder share their first six
# characters ("setup+N.d": the basis SETUP_), so their short names need tails up to ~24000.
# The helper runs under gdb, held where it gives the first short name; the STOP line is sent
# there and the helper let go: it must end in the planning, saying so, nothing written, within a
# second (the time is printed, not asserted).
new_loop DISK 128
fixture_usb "${DISK#/dev/}"
mount_fixture
if command -v gdb >/dev/null; then
    mkdir -p "$WORK/plan/many"
    (cd "$WORK/plan/many" && seq 0 23999 | sed 's/^/setup+/; s/$/.d/' | xargs touch)
    installer plan PLAN
    before=$(sum_of "$DISK")
    mkfifo "$WORK/stdin"
    exec 7<>"$WORK/stdin"  # held open: the helper's input never ends
    gdb -q -batch -nx \
        -ex 'set breakpoint pending on' -ex 'set pagination off' \
        -ex 'handle SIGCHLD SIGPIPE SIGTERM SIGINT SIGUSR1 SIGUSR2 nostop noprint pass' \
        -ex 'break helper::ShortNames::assign' \
        -ex "run burn $WORK/plan.iso $DISK <$WORK/stdin >$WORK/out 2>$WORK/err" \
        -ex "shell date +%s.%N >$WORK/asked; echo STOP >$WORK/stdin" \
        -ex 'delete' -ex 'continue' "$HELPER" >"$WORK/gdb" 2>&1
    ended=$(date +%s.%N)
    exec 7>&-
    took=$(awk -v a="$(cat "$WORK/asked" 2>/dev/null || echo 0)" -v b="$ended" \
        'BEGIN { printf "%.2f", b - a }')
    last=$(grep . "$WORK/out" | strip_codes | tail -n 1)
    want="ERROR:stopped on request while planning the image's files for $DISK; nothing was written"
    if grep -qi 'ptrace: Operation not permitted\|could not trace' "$WORK/gdb"; then
        echo "# gdb cannot trace here: the stop while planning is left out"
    elif grep -q 'exited with code 011' "$WORK/gdb" && [[ $last == "$want" ]] &&
        [[ $(sum_of "$DISK") == "$before" ]]; then
        pass "a STOP while 24 000 names of one basis are planned: exit 9 after ${took}s, \"${last#ERROR:}\""
    else
        failed "a STOP while planning" "after ${took}s" "last line: $last" "$(tail -n 5 "$WORK/gdb")" \
            "gdb: $(grep -i 'exited\|breakpoint 1,' "$WORK/gdb" | head -n 3)"
    fi
    rm -f "$WORK/plan.iso"
else
    echo "# no gdb: the stop while planning is left out"
fi

# --- A volume name that starts with a blank: the label drops it (mkfs.fat refuses a leading
# blank) and the write succeeds. Two names that differ only in non-ASCII case: one name to FAT,
# refused before any change.
mkdir -p "$WORK/blank"
printf 'x\n' >"$WORK/blank/readme.txt"
installer blank " lead blank"
run_helper burn "$WORK/blank.iso" "$DISK"
label=$(dd if="$DISK" bs=1 skip=$(((1 << 20) + 71)) count=11 status=none)
if [[ $RC -eq 0 && $label == "LEAD BLANK " ]]; then
    pass "a volume name \" lead blank\": written, labelled \"$label\""
else
    failed "a volume name starting with a blank" "exit $RC" "stderr: $ERR" "label: '$label'"
fi
mkdir -p "$WORK/case"
printf 'a\n' >"$WORK/case/été.txt"
printf 'b\n' >"$WORK/case/ÉTÉ.txt"
installer case CASE
before=$(sum_of "$DISK")
run_helper burn "$WORK/case.iso" "$DISK"
if [[ $RC -eq 5 && $ERR == *"differs from it only in case"* &&
    $(tail -n 1 <<<"$OUT") == ERROR:*"nothing was written" && $(sum_of "$DISK") == "$before" ]]; then
    pass "été.txt beside ÉTÉ.txt: refused (exit 5), nothing written"
else
    failed "names differing only in non-ASCII case" "exit $RC" "stderr: $ERR"
fi

# --- Ten hard links to one 20 MiB file: an image of 22 MB whose files add up to 200 MiB, on a
# 128 MiB stick whose ext4 partition is mounted. Refused (4) before the unmount: the partition
# is still mounted, and the stick's bytes are as they were.
grep -qw ext4 /proc/filesystems || skip "no ext4 in this kernel"
new_loop PARTED 128
echo 'start=2048, type=83' | sfdisk -q "$PARTED" >/dev/null 2>&1
partx -a "$PARTED" || skip "partx cannot add partitions here"
P1=${PARTED}p1
fixture_usb "${PARTED#/dev/}"
fixture_partition "${PARTED#/dev/}" "${P1#/dev/}"
mount_fixture
mkfs.ext4 -q -F "$P1"
mkdir -p "$WORK/media"
mount -o ro,noload "$P1" "$WORK/media"
VH_MOUNTS+=("$WORK/media")
mkdir -p "$WORK/links/big"
head -c $((20 << 20)) /dev/urandom >"$WORK/links/big/file0"
for i in $(seq 1 9); do
    ln "$WORK/links/big/file0" "$WORK/links/big/file$i"
done
installer links LINKS
before=$(sum_of "$PARTED")
run_helper burn "$WORK/links.iso" "$PARTED"
last=$(tail -n 1 <<<"$OUT")
if [[ $RC -eq 4 && $ERR == "refusing $PARTED: "*"too small for the image's files"* &&
    $last == ERROR:*"nothing was written" && $(findmnt -n -o SOURCE "$WORK/media") == "$P1" &&
    $(sum_of "$PARTED") == "$before" ]]; then
    pass "files adding up to 200 MiB from a $(($(stat -c %s "$WORK/links.iso") >> 20)) MiB image on a 128 MiB stick: refused (exit 4), its partition still mounted"
else
    failed "hard-linked files larger than the stick" "exit $RC" "stderr: $ERR" "last line: $last" \
        "mounted: $(findmnt -n -o SOURCE "$WORK/media")"
fi

finish

#!/usr/bin/env bash
# The real helper binary writing raw and compressed images to a loop device shown as a USB disk:
# every format told by its first bytes and written byte-exact; truncated, corrupt, lying and
# oversized images refused or stopped with the drive's state said; an image only its owner can
# read; a stop during the counting pass.
source "$(dirname "$0")/lib.sh"
for tool in xz zstd gzip bzip2 zip; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done

new_loop DISK 64
fixture_usb "${DISK#/dev/}"
mount_fixture
DISK_SIZE=$((64 << 20))

# A disk-like image: random and zero stretches, an end that is not block-aligned.
IMG=$WORK/image.img
for _ in 1 2 3 4 5; do
    head -c $((4 << 20)) /dev/urandom
    head -c $((4 << 20)) /dev/zero
done >"$IMG"
head -c 1234 /dev/urandom >>"$IMG"
IMG_SIZE=$(stat -c %s "$IMG")
I=$WORK/images
mkdir -p "$I"

xz -T1 -3 -c "$IMG" >"$I/single-block.img.xz"
xz -T2 -1 -c "$IMG" >"$I/multi-block.img.xz"         # 14 blocks of 3 MiB: decoded on threads
zstd -q -c "$IMG" >"$I/image.img.zst"                 # frame content size in its header
zstd -q -c <"$IMG" >"$I/piped.img.zst"                # from a pipe: no content size, counted
gzip -c "$IMG" >"$I/image.img.gz"
head -c $((7 << 20)) "$IMG" | gzip -c >"$I/members.img.gz"    # two members, counted across
tail -c +$(((7 << 20) + 1)) "$IMG" | gzip -c >>"$I/members.img.gz"
bzip2 -c "$IMG" >"$I/image.img.bz2"
(cd "$WORK" && zip -q -X "$I/image.zip" image.img)
(cd "$WORK" && zip -q -X -0 "$I/stored.zip" image.img)
mkdir -p "$WORK/folder/sub"
cp "$IMG" "$WORK/folder/sub/disk.raw"
(cd "$WORK/folder" && zip -q -X -r "$I/in-a-folder.zip" sub)  # a folder entry and one file
cp "$IMG" "$I/raw-named.img.gz"                        # a raw image whatever its name says
cp "$I/single-block.img.xz" "$I/xz-named.iso"          # an xz image whatever its name says
chmod 644 "$I"/*

before_sum=$(sum_of "$DISK")

# Every format, byte-exact; the counted ones show the check phase first.
for f in single-block.img.xz multi-block.img.xz image.img.zst piped.img.zst image.img.gz \
    members.img.gz image.img.bz2 image.zip stored.zip in-a-folder.zip raw-named.img.gz \
    xz-named.iso; do
    dd if=/dev/urandom of="$DISK" bs=1M count=2 oflag=direct status=none
    run_helper burn "$I/$f" "$DISK"
    want="write flush verify"
    case $f in piped.img.zst | *.gz | *.bz2) want="check $want" ;; esac
    [[ $f == raw-named.img.gz ]] && want="write flush verify"
    if [[ $RC -eq 0 ]] && cmp -s -n "$IMG_SIZE" "$IMG" "$DISK" && progress_ok "$OUT" &&
        [[ $(phases_of "$OUT") == "$want" && -z $ERR ]]; then
        pass "$f: written byte-exact, phases $want, progress to 100"
    else
        failed "$f" "exit $RC" "phases: $(phases_of "$OUT")" "stderr: $ERR" "stdout: $(tail -n 2 <<<"$OUT")"
    fi
done

# Broken and oversized images. Those refused before the first change leave every byte of the
# drive as it was; those found mid-write leave its first MiB zeroed.
half() { head -c $(($(stat -c %s "$1") / 2)) "$1" >"$2"; }
half "$I/single-block.img.xz" "$I/truncated.img.xz"
half "$I/multi-block.img.xz" "$I/truncated-blocks.img.xz"
half "$I/image.img.gz" "$I/truncated.img.gz"
half "$I/image.img.zst" "$I/truncated.img.zst"
corrupt() { # corrupt SRC DST OFFSET: one byte flipped
    cp "$1" "$2"
    printf '\xff' | dd of="$2" bs=1 seek="$3" conv=notrunc status=none
}
corrupt "$I/single-block.img.xz" "$I/corrupt.img.xz" $(($(stat -c %s "$I/single-block.img.xz") / 2))
corrupt "$I/multi-block.img.xz" "$I/corrupt-blocks.img.xz" $(($(stat -c %s "$I/multi-block.img.xz") / 2))
corrupt "$I/image.img.gz" "$I/corrupt.img.gz" $(($(stat -c %s "$I/image.img.gz") / 2))
corrupt "$I/image.img.bz2" "$I/corrupt.img.bz2" $(($(stat -c %s "$I/image.img.bz2") / 2))
cp "$IMG" "$WORK/second.img"
(cd "$WORK" && zip -q -X "$I/two.zip" image.img second.img)
head -c $((80 << 20)) /dev/zero >"$WORK/zeros.img"
xz -T1 -1 -c "$WORK/zeros.img" >"$I/too-big.img.xz"      # its index says 80 MiB
gzip -c "$WORK/zeros.img" >"$I/bomb.img.gz"              # only decoding tells: 80 MiB
(cd "$WORK" && zip -q -X "$I/liar.zip" image.img)
# The liar's central directory says its image is 1 MiB: the stream goes on past that.
python3 - "$I/liar.zip" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
cd = data.rfind(b"PK\x01\x02")
data[cd + 24:cd + 28] = struct.pack("<I", 1 << 20)
open(sys.argv[1], "wb").write(data)
PY
printf 'BZh9 not really' >"$I/junk.img.bz2"
chmod 644 "$I"/*

# name | file | exit | the ERROR line must contain (;-separated) | the drive: same or head-zeroed
rows=(
    "truncated xz|truncated.img.xz|5|cannot use image $I/truncated.img.xz;truncated;nothing was written|same"
    "truncated multi-block xz|truncated-blocks.img.xz|5|truncated;nothing was written|same"
    "truncated gzip|truncated.img.gz|5|truncated;nothing was written|same"
    "truncated zstd|truncated.img.zst|5|truncated;nothing was written|same"
    "corrupt gzip (found while counting)|corrupt.img.gz|5|corrupt;nothing was written|same"
    "corrupt bzip2 (found while counting)|corrupt.img.bz2|5|corrupt;nothing was written|same"
    "not bzip2 at all|junk.img.bz2|5|corrupt;nothing was written|same"
    "two files in a zip|two.zip|5|holds 2 files;nothing was written|same"
    "too big by its xz index|too-big.img.xz|4|(83.9 MB once decoded) is larger than the drive $DISK (67.1 MB): nothing was written|same"
    "a gzip bomb, counted only to the drive's size|bomb.img.gz|4|(more than the drive's 67.1 MB once decoded) is larger than the drive $DISK (67.1 MB): nothing was written|same"
    "corrupt xz (found mid-write)|corrupt.img.xz|6|reading image $I/corrupt.img.xz failed;corrupt;the drive was changed and holds no usable data|head-zeroed"
    "corrupt multi-block xz (found mid-write)|corrupt-blocks.img.xz|6|reading image $I/corrupt-blocks.img.xz failed;corrupt;the drive was changed and holds no usable data|head-zeroed"
    "a zip whose directory lies|liar.zip|6|reading image $I/liar.zip failed: it decodes to more than the 1048576 bytes;the drive was changed and holds no usable data|head-zeroed"
)
for row in "${rows[@]}"; do
    IFS='|' read -r name file want_rc wants drive <<<"$row"
    head -c $((1 << 20)) /dev/urandom | dd of="$DISK" bs=1M oflag=direct status=none
    disk_before=$(sum_of "$DISK")
    run_helper burn "$I/$file" "$DISK"
    line=$(tail -n 1 <<<"$OUT")
    ok=1
    [[ $RC -eq $want_rc ]] && error_line_ok "$OUT" && contains_all "$line" "$wants" || ok=0
    case $drive in
        same) [[ $(sum_of "$DISK") == "$disk_before" ]] || ok=0 ;;
        head-zeroed) cmp -s -n $((1 << 20)) "$DISK" /dev/zero || ok=0 ;;
    esac
    [[ $OUT == *PROGRESS:100* ]] && ok=0
    if ((ok)); then
        pass "$name: exit $RC, drive $drive: ${line#ERROR:}"
    else
        failed "$name (want exit $want_rc, drive $drive)" "exit $RC" "line: $line" "stderr: $ERR"
    fi
done

# An image only its owner can read (0600, in a folder only the owner can enter): the requesting
# user's child decodes it; another user's request is refused, though root could read it.
install -d -o 65534 -m 700 "$WORK/private"
install -o 65534 -m 600 "$I/multi-block.img.xz" "$WORK/private/mine.img.xz"
PKEXEC_UID=65534 run_helper burn "$WORK/private/mine.img.xz" "$DISK"
if [[ $RC -eq 0 ]] && cmp -s -n "$IMG_SIZE" "$IMG" "$DISK"; then
    pass "an image only the requesting user can read is decoded and written as that user"
else
    failed "image only the user can read" "exit $RC" "stderr: $ERR"
fi
head -c $((1 << 20)) /dev/urandom | dd of="$DISK" bs=1M oflag=direct status=none
disk_before=$(sum_of "$DISK")
PKEXEC_UID=1 run_helper burn "$WORK/private/mine.img.xz" "$DISK"
if [[ $RC -eq 5 && $OUT == *"Permission denied; nothing was written"* &&
    $(sum_of "$DISK") == "$disk_before" ]]; then
    pass "another user cannot have it written: exit 5, nothing written"
else
    failed "image of another user" "exit $RC" "stdout: $OUT"
fi

# A stop during the counting pass ends it at once: exit 9, nothing written, no decoder left.
for _ in 1 2 3 4; do cat "$I/image.img.bz2"; done >"$I/slow.img.bz2"
chmod 644 "$I/slow.img.bz2"
disk_before=$(sum_of "$DISK")
"$HELPER" burn "$I/slow.img.bz2" "$DISK" >"$WORK/out" 2>"$WORK/err" &
pid=$!
for _ in $(seq 100); do
    grep -q '^PHASE:check' "$WORK/out" && break
    sleep 0.05
done
sleep 0.2
t0=$(date +%s%N)
kill -TERM "$pid"
wait "$pid"
RC=$?
ms=$((($(date +%s%N) - t0) / 1000000))
OUT=$(strip_codes <"$WORK/out")
left=$(find /proc/[0-9]*/fd -lname "$I/slow.img.bz2" 2>/dev/null | wc -l)
if [[ $RC -eq 9 && $OUT == *"PHASE:check"* && $(tail -n 1 <<<"$OUT") == *"stopped by SIGTERM before anything was changed; nothing was written" &&
    $left -eq 0 && $(sum_of "$DISK") == "$disk_before" ]] && ((ms < 2000)); then
    pass "SIGTERM while checking: exit 9 in $ms ms, nothing written, the decoder gone"
else
    failed "SIGTERM while checking" "exit $RC after $ms ms" "stdout: $OUT" "left open: $left"
fi

finish

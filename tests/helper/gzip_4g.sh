#!/usr/bin/env bash
# A gzip image whose content is over 4 GiB, sized exactly and written: gzip's own ISIZE field
# holds only the last member's size mod 2^32, so only counting can tell. The image is 44 members:
# a random MiB, 42 copies of one member of 100 MiB of zeros (compressed once: a 4.2 GB image
# from a 4 MB file in a second), and a random tail of 12 345 bytes. The drive is a loop device
# over a sparse file as large as the content rounded up to its 512-byte sectors: a count too
# large is refused, one too small stops the write when the stream runs on.
source "$(dirname "$0")/lib.sh"
command -v gzip >/dev/null || skip "gzip is not installed"
free_kib=$(df -Pk "$WORK" | awk 'NR == 2 { print $4 }')
((free_kib > 5 * 1024 * 1024)) || skip "needs 5 GiB free under $WORK"

head -c $((1 << 20)) /dev/urandom >"$WORK/head.bin"
head -c 12345 /dev/urandom >"$WORK/tail.bin"
IMG=$WORK/big.img.gz
gzip -c "$WORK/head.bin" >"$IMG"
head -c $((100 << 20)) /dev/zero | gzip -c >"$WORK/zeros.gz"
for _ in $(seq 42); do cat "$WORK/zeros.gz"; done >>"$IMG"
gzip -c "$WORK/tail.bin" >>"$IMG"
chmod 644 "$IMG"
SIZE=$(((1 << 20) + 42 * (100 << 20) + 12345))

truncate -s $(((SIZE + 511) / 512 * 512)) "$WORK/big.disk"
DISK=$(losetup -f --show "$WORK/big.disk") || { echo "losetup failed"; exit 1; }
VH_LOOPS+=("$DISK")
fixture_usb "${DISK#/dev/}"
mount_fixture
# The drive's first MiB holds something, so that a burn that wrote nothing would show.
head -c $((1 << 20)) /dev/urandom | dd of="$DISK" bs=1M oflag=direct status=none

timeout 900 "$HELPER" burn "$IMG" "$DISK" >"$WORK/out" 2>"$WORK/err"
RC=$?
OUT=$(strip_codes <"$WORK/out")
want=$({ cat "$WORK/head.bin"; head -c $((42 * (100 << 20))) /dev/zero; cat "$WORK/tail.bin"; } | sha256sum)
got=$(head -c "$SIZE" "$DISK" | sha256sum)
if [[ $RC -eq 0 && $(phases_of "$OUT") == "check write flush verify" && $got == "$want" ]] &&
    progress_ok "$OUT" && ((SIZE > 1 << 32)); then
    pass "a gzip of $SIZE bytes (over 4 GiB, 44 members) counted exactly, written and verified"
else
    failed "gzip over 4 GiB" "exit $RC" "phases: $(phases_of "$OUT")" "stderr: $(cat "$WORK/err")" \
        "stdout: $(tail -n 2 <<<"$OUT")"
fi
finish

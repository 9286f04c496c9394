#!/usr/bin/env bash
# The real helper, as an ordinary user asks for it, with crafted UDF images (udf-craft): trees
# larger than any Windows installer's are told apart within the child's budget and written byte
# for byte; a sound tree behind a main descriptor sequence that failed part-way is still a
# Windows installer, read through the reserve sequence alone.
source "$(dirname "$0")/lib.sh"
command -v mdir >/dev/null || skip "mtools is not installed"
[[ -x ${UDF_CRAFT:-} ]] || skip "no udf-craft (UDF_CRAFT)"
MIB=$((1 << 20))
new_loop DISK 64
fixture_usb "${DISK#/dev/}"
mount_fixture

for kind in self-extending nested-folders; do
    img=$WORK/$kind.iso
    "$UDF_CRAFT" "$kind" "$img"
    PKEXEC_UID=65534 run_helper burn "$img" "$DISK"
    if written_whole "$img"; then
        pass "$kind: over the budget, written byte for byte"
    else
        failed "$kind" "exit $RC" "stderr: $ERR" "phases: $(phases_of "$OUT")"
    fi
done

img=$WORK/failed-main-sequence.iso
"$UDF_CRAFT" failed-main-sequence "$img"
PKEXEC_UID=65534 run_helper burn "$img" "$DISK"
listing=$(mdir -/ -b -i "$DISK@@$MIB" :: 2>/dev/null)
{ head -c 2048 /dev/zero | tr '\0' W && head -c 100 /dev/zero | tr '\0' I; } >"$WORK/want.wim"
mcopy -n -i "$DISK@@$MIB" ::/sources/install.wim "$WORK/got.wim" 2>/dev/null
if [[ $RC -eq 0 && $(phases_of "$OUT") == "format copy verify" && $listing == *"::/bootmgr"* &&
    $listing == *"::/efi/boot/bootx64.efi"* ]] && cmp -s "$WORK/want.wim" "$WORK/got.wim"; then
    pass "a failed main sequence: the reserve one alone gives the Windows installer's files"
else
    failed "failed main sequence" "exit $RC" "stderr: $ERR" "phases: $(phases_of "$OUT")" \
        "files: $listing"
fi
finish

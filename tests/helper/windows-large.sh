#!/usr/bin/env bash
# A Windows-like installer whose install.wim is over 4 GiB, written by the real helper onto a
# loop device shown as a USB disk: install.wim split into install.swm, install2.swm (each under
# 4 GiB) that wimlib verifies once read back from the stick, every other file as in the image;
# a STOP line while it splits, which changes nothing and leaves no temporary data behind; and
# two sticks in one job, the split made once for both.
# The image (about 4.6 GB) is made once and cached by tests/lib/windows-image; the stick's
# backing file is sparse.
source "$(dirname "$0")/lib.sh"
for tool in 7z mcopy mdir wimlib-imagex python3; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
large=$("$(dirname "$0")/../lib/windows-image" large) || skip "no image with a large install.wim"

MIB=$((1 << 20))
backing=$WORK/stick.img
truncate -s $((5 << 30)) "$backing"
DISK=$(losetup -f --show "$backing") || { echo "losetup failed"; exit 1; }
VH_LOOPS+=("$DISK")
fixture_usb "${DISK#/dev/}"
mount_fixture

tmp_free() { df --output=avail -B1 /var/tmp | tail -n 1; }

PKEXEC_UID=65534 timeout 900 "$HELPER" burn "$large" "$DISK" >"$WORK/out" 2>"$WORK/err"
RC=$?
OUT=$(cat "$WORK/out")
ERR=$(cat "$WORK/err")
if [[ $RC -eq 0 && $(phases_of "$OUT") == "split format copy verify" && -z $ERR ]] &&
    progress_ok "$OUT"; then
    pass "install.wim over 4 GiB: exit 0, phases split format copy verify, progress to 100"
else
    failed "large install.wim" "exit $RC" "stderr: $ERR" "phases: $(phases_of "$OUT")"
fi

listing=$(mdir -i "$DISK@@$MIB" ::/sources 2>&1)
sizes=$(mdir -b -i "$DISK@@$MIB" ::/sources 2>/dev/null)
parts=$(grep -i 'swm$' <<<"$sizes" | tr '\n' ' ')
if [[ $parts == "::/sources/install.swm ::/sources/install2.swm " ]] &&
    ! grep -qi 'install.wim' <<<"$listing"; then
    pass "sources holds install.swm and install2.swm, and no install.wim"
else
    failed "split parts" "parts: $parts" "$listing"
fi

# Everything back from the stick: the parts under 4 GiB and whole to wimlib, every other file
# as 7-Zip extracts it from the image.
mkdir -p "$WORK/want" "$WORK/got"
mcopy -s -n -m -i "$DISK@@$MIB" '::/*' "$WORK/got/" 2>"$WORK/mcopy.err"
over=$(find "$WORK/got/sources" -name 'install*.swm' -size +4194303k)
verify=$(cd "$WORK/got/sources" && wimlib-imagex verify install.swm --ref="install*.swm" 2>&1)
verify_rc=$?
if [[ $verify_rc -eq 0 && -z $over ]]; then
    pass "wimlib-imagex verify passes on the parts read back from the stick, each under 4 GiB"
else
    failed "wimlib verify" "exit $verify_rc" "$(tail -n 5 <<<"$verify")" "over 4 GiB: $over"
fi
7z x -tudf -o"$WORK/want" -x'!sources/install.wim' "$large" >/dev/null
rm -f "$WORK/got/sources/"install*.swm
if diff -r "$WORK/want" "$WORK/got" >"$WORK/diff" 2>&1; then
    pass "every other file on the stick is the image's"
else
    failed "other files" "$(head -n 10 "$WORK/diff")"
fi
rm -rf "$WORK/want" "$WORK/got"

# A STOP line (as the application sends it) while install.wim is split: exit 9 at once, nothing
# on the drive changes, and the split's temporary data (unnamed files) is gone with the process.
# By PROGRESS:10 the split has written well over 1.5 GB there; tests running beside this one
# may take a few hundred MiB of the same space meanwhile, hence the margin of 1 GiB.
sum_before=$( (head -c $((2 * MIB)) "$DISK"; tail -c $((2 * MIB)) "$DISK") | sha256sum)
free_before=$(tmp_free)
RUN=$(PKEXEC_UID=65534 python3 "$(dirname "$0")/stop_driver.py" --at '^PROGRESS:1[0-9]$' \
    --out "$WORK/out" -- "$HELPER" burn "$large" "$DISK")
read -r RC took <<<"$RUN"
out=$(strip_codes <"$WORK/out")
last=$(grep . <<<"$out" | tail -n 1)
sleep 1
sum_after=$( (head -c $((2 * MIB)) "$DISK"; tail -c $((2 * MIB)) "$DISK") | sha256sum)
free_after=$(tmp_free)
left=$(find /var/tmp /tmp -maxdepth 1 -name 'vantelio-split-*' 2>/dev/null)
if [[ $RC -eq 9 && $(phases_of "$out") == split &&
    $last == "ERROR:stopped on request while splitting sources/install.wim"*"nothing was written" &&
    $sum_after == "$sum_before" && -z $left ]] &&
    awk -v t="$took" 'BEGIN { exit !(t >= 0 && t < 5) }' &&
    ((free_after > free_before - 1024 * MIB)); then
    pass "STOP while splitting: exit 9 after ${took}s, the drive unchanged, the temporary space given back"
else
    failed "STOP while splitting" "exit $RC after ${took}s" "last line: $last" \
        "phases: $(phases_of "$out")" "free in /var/tmp before $free_before, after $free_after" \
        "left behind: $left"
fi

# Two sticks in one job: install.wim split once, its parts sent to each stick by the child; both
# written and verified, each holding the same two parts.
backing2=$WORK/stick2.img
truncate -s $((5 << 30)) "$backing2"
DISK2=$(losetup -f --show "$backing2") || { echo "losetup failed"; exit 1; }
VH_LOOPS+=("$DISK2")
fixture_usb "${DISK2#/dev/}"
PKEXEC_UID=65534 timeout 900 "$HELPER" burn "$large" "$DISK" "$DISK2" >"$WORK/out" 2>"$WORK/err"
RC=$?
OUT=$(cat "$WORK/out")
part_sums() {
    local part
    for part in install.swm install2.swm; do
        mcopy -n -i "$1@@$MIB" "::/sources/$part" - 2>/dev/null | sha256sum
    done
}
sums1=$(part_sums "$DISK")
sums2=$(part_sums "$DISK2")
if [[ $RC -eq 0 && $(grep -c "^DRIVE:/dev/[a-z0-9]* PHASE:split$" <<<"$OUT") -eq 2 &&
    $(grep '^RESULT:' <<<"$OUT" | tr '\n' ' ') == "RESULT:$DISK ok RESULT:$DISK2 ok " &&
    $sums1 == "$sums2" && $(sort -u <<<"$sums1" | wc -l) -eq 2 ]]; then
    pass "two sticks: install.wim split once, both written and verified with the same parts"
else
    failed "two sticks with a split" "exit $RC" "stderr: $(cat "$WORK/err")" \
        "stdout: $(grep -vE 'PROGRESS|RATE' <<<"$OUT" | head -n 12)" "parts: $sums1 / $sums2"
fi

finish

#!/usr/bin/env bash
# Every failure ends with one ERROR:<reason> line on standard output: one line, naming the drive
# or the file, saying what the drive holds now; its numbers are the same in every locale. One row
# per exit status that a real run can produce here (7 and 10 need injected faults: job_test; 9
# needs a stop signal mid-write: hostile.sh).
source "$(dirname "$0")/lib.sh"

new_loop DISK 64
# full_loop VAR MiB: a 64 MiB loop device over a sparse file on a tmpfs of MiB: writes fail once
# that much is written.
full_loop() {
    mkdir -p "$WORK/tmpfs-$2"
    mount -t tmpfs -o "size=$2m" tmpfs "$WORK/tmpfs-$2"
    VH_MOUNTS+=("$WORK/tmpfs-$2")
    truncate -s 64M "$WORK/tmpfs-$2/backing"
    printf -v "$1" '%s' "$(losetup -f --show "$WORK/tmpfs-$2/backing")"
}
full_loop FULL 12  # the image's write fails part-way
full_loop WIPE 1   # the reformat's wipe fails at the drive's end
for d in "$DISK" "$FULL" "$WIPE"; do fixture_usb "${d#/dev/}"; done
mount_fixture

IMG=$WORK/image.iso
head -c $((20 << 20)) /dev/urandom >"$IMG"
chmod 644 "$IMG"
BIG=$WORK/big.iso
truncate -s $((64 * 1024 * 1024 + 1)) "$BIG"

# exit | environment | command | the line must contain (each ;-separated part)
rows=(
    "2||burn image.iso $DISK|image.iso;nothing was written"
    "3|PKEXEC_UID=me|burn $IMG $DISK|$DISK;PKEXEC_UID;nothing was written"
    "4|LC_ALL=de_DE.UTF-8|burn $BIG $DISK|the image $BIG (67.1 MB, 67 108 865 bytes) is larger than the drive $DISK (67.1 MB, 67 108 864 bytes): nothing was written"
    "4||burn $IMG ${DISK}x|${DISK}x;nothing was written"
    "5||burn $WORK/missing.iso $DISK|$WORK/missing.iso;No such file;nothing was written"
    "6||burn $IMG $FULL|writing $FULL failed at byte;the drive was changed and holds no usable data"
    "8||format $WIPE|cannot format;wiping $WIPE failed;the drive was changed and holds no usable data"
)
for row in "${rows[@]}"; do
    IFS='|' read -r want_rc envs args wants <<<"$row"
    read -r -a argv <<<"$args"
    run_helper_in_work "$envs" "${argv[@]}"
    line=$(grep -v '^\(PROGRESS\|PHASE\):' <<<"$OUT")
    if [[ $RC -eq $want_rc ]] && error_line_ok "$OUT" && contains_all "$line" "$wants"; then
        pass "exit $RC ($args): $line"
    else
        failed "exit $RC (want $want_rc): $args" "stdout: $OUT" "stderr: $ERR"
    fi
done

# The helper stays in the C locale and reads no catalogue: pkexec passes LANG and LANGUAGE on
# from a German desktop, and every line (sentence, code, fields; both streams) stays the C
# locale's, byte for byte.
if command -v nm >/dev/null; then
    calls=$(nm -D --undefined-only "$HELPER" |
        grep -Ew 'setlocale|newlocale|uselocale|bindtextdomain|textdomain|b?d?c?n?gettext' || true)
    [[ -z $calls ]] && pass "the helper calls nothing that sets a locale or reads a catalogue" ||
        failed "the helper imports locale or catalogue calls" "$calls"
fi
for row in "${rows[@]}"; do
    IFS='|' read -r want_rc envs args wants <<<"$row"
    read -r -a argv <<<"$args"
    for lang in C de; do
        if [[ $lang == C ]]; then
            set=(LC_ALL=C)
        else
            set=(LANGUAGE=de LANG=de_DE.UTF-8 LC_MESSAGES=de_DE.UTF-8)
        fi
        # shellcheck disable=SC2086 # ENVS are separate words
        (cd "$WORK" && env -u LC_ALL -u LANGUAGE -u LANG -u LC_MESSAGES "${set[@]}" $envs \
            timeout 60 "$HELPER" "${argv[@]}" >"$WORK/out.$lang" 2>"$WORK/err.$lang")
        echo "exit $?" >>"$WORK/out.$lang"
    done
    if cmp -s "$WORK/out.C" "$WORK/out.de" && cmp -s "$WORK/err.C" "$WORK/err.de" &&
        grep -q $'^ERROR:.*\tcode=' "$WORK/out.de"; then
        pass "under LANGUAGE=de LANG=de_DE.UTF-8 as under C: $args"
    else
        failed "the lines differ under LANGUAGE=de LANG=de_DE.UTF-8: $args" \
            "$(diff "$WORK/out.C" "$WORK/out.de")" "$(diff "$WORK/err.C" "$WORK/err.de")"
    fi
done

# Detached here: the cleanup unmounts before it detaches, and these keep their tmpfs busy.
losetup -d "$FULL" "$WIPE"
finish

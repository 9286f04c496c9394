#!/usr/bin/env bash
# A Windows-like installer written by the real helper starts a PC: QEMU q35 with OVMF (UEFI
# firmware, a fresh copy of its variables each run) and the stick on qemu-xhci + usb-storage
# starts efi/boot/bootx64.efi from the stick's FAT32 partition, which prints
# VANTELIO-FAT32-PAYLOAD on the serial console. OVMF would also start a byte copy of the image
# (through El Torito, whose payload prints VANTELIO-ELTORITO-PAYLOAD): the marker tells the
# paths apart, and the stick's layout is checked too (GPT, one FAT32 partition, no ISO 9660
# descriptor at 32 KiB). The byte copy (--raw) is started as well, to show the markers differ.
source "$(dirname "$0")/../helper/lib.sh"
QEMU=$(command -v qemu-system-x86_64) || skip "qemu-system-x86 is not installed"
CODE=/usr/share/OVMF/OVMF_CODE_4M.fd
VARS=/usr/share/OVMF/OVMF_VARS_4M.fd
[[ -f $CODE && -f $VARS ]] || skip "no OVMF firmware (package ovmf)"
small=$("$(dirname "$0")/../lib/windows-image" small) || skip "no Windows-like image"

new_loop DISK 256
fixture_usb "${DISK#/dev/}"
mount_fixture

# boot STICK LOG: OVMF starting from STICK on the USB stack; the serial console in LOG.
boot() {
    cp "$VARS" "$WORK/vars.fd"
    timeout 180 "$QEMU" -machine q35,accel=tcg -m 512 -nographic -no-reboot -net none \
        -drive if=pflash,format=raw,unit=0,readonly=on,file="$CODE" \
        -drive if=pflash,format=raw,unit=1,file="$WORK/vars.fd" \
        -device qemu-xhci,id=xhci \
        -drive if=none,id=stick,format=raw,file="$1" \
        -device usb-storage,bus=xhci.0,drive=stick,bootindex=1 </dev/null >"$2" 2>&1
    tr -d '\033' <"$2" | tr -c '[:print:]\n' ' ' >"$2.txt"
}

for variant in files raw; do
    args=()
    [[ $variant == raw ]] && args=(--raw)
    PKEXEC_UID=65534 run_helper burn "$small" "$DISK" "${args[@]}"
    if [[ $RC -ne 0 ]]; then
        failed "$variant: the helper failed" "exit $RC" "stderr: $ERR"
        continue
    fi
    dd if="$DISK" of="$WORK/stick.img" bs=1M status=none
    table=$(sfdisk -d "$WORK/stick.img" 2>&1)
    fs=$(blkid -p -o export --offset $((1 << 20)) "$WORK/stick.img" 2>&1)
    iso=$(dd if="$WORK/stick.img" bs=1 skip=32769 count=5 status=none | tr -d '\0')
    boot "$WORK/stick.img" "$WORK/console-$variant.log"
    console=$(cat "$WORK/console-$variant.log.txt")
    if [[ $variant == files ]]; then
        if [[ $console == *VANTELIO-FAT32-PAYLOAD* && $console != *VANTELIO-ELTORITO-PAYLOAD* &&
            $table == *"label: gpt"* && $(grep -c '^/' <<<"$table") -eq 1 &&
            $table == *"type=EBD0A0A2-B9E5-4433-9987-68B6B72699C7"* &&
            $fs == *VERSION=FAT32* && $iso != CD001 ]]; then
            pass "OVMF starts efi/boot/bootx64.efi from the stick's FAT32 partition (GPT, one FAT32 partition, no ISO 9660)"
        else
            failed "the Windows stick does not start as it should" "table: $table" "fs: $fs" \
                "at 32 KiB: $iso" "console: $(grep -a -E 'PAYLOAD|Boot|boot' <<<"$console" | tail -n 5)"
        fi
    else
        if [[ $console == *VANTELIO-ELTORITO-PAYLOAD* && $console != *VANTELIO-FAT32-PAYLOAD* &&
            $iso == CD001 ]]; then
            pass "the byte copy (--raw) starts through El Torito instead: another marker"
        else
            failed "the byte copy" "at 32 KiB: $iso" \
                "console: $(grep -a -E 'PAYLOAD|Boot|boot' <<<"$console" | tail -n 5)"
        fi
    fi
done

finish

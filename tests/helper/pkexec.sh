#!/usr/bin/env bash
# The real helper started through the real pkexec (a system bus and polkitd of this namespace's
# own; root is authorised without a prompt), as the application starts it:
# - the caller's resource limits come along: `ulimit -f 1024` must not kill a format or a burn
#   with --format (SIGXFSZ on mkfs.fat's memory file), nor leave a drive part-way;
# - pkexec makes SIGTERM its parent-death signal: when the application goes away mid-write (its
#   end of the input channel closes too), the write still runs to its end.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/../lib/system-bus.sh"

for tool in pkexec dbus-daemon python3 blkid; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[[ -x /usr/lib/polkit-1/polkitd ]] || skip "polkitd is not installed"
[[ -x ${MIRRORFS:-} ]] || skip "no mirrorfs test file system (build with libfuse3-dev)"
[[ -c /dev/fuse ]] || skip "no /dev/fuse"

mount --make-rprivate /
system_bus_start
trap 'system_bus_stop; vh_cleanup' EXIT
export SHELL=/bin/bash  # pkexec refuses a shell that /etc/shells does not list

new_loop DISK 64
fixture_usb "${DISK#/dev/}"
mount_fixture
IMG=$WORK/image.iso
head -c $((24 << 20)) /dev/urandom >"$IMG"
chmod 644 "$IMG"
fat32() { blkid -p -o export --offset 1048576 "$DISK" 2>&1 | grep -qx 'VERSION=FAT32'; }

# --- A small file-size limit in the caller's shell. Root lifts it (CAP_SYS_RESOURCE); where
# root lacks that capability (some containers), `ulimit -f` (soft and hard) cannot be lifted and
# a format is refused before anything changes, while `ulimit -S -f` (soft only) still can.
if (($(( 0x$(awk '/^CapBnd/ { print $2 }' /proc/self/status) >> 24 & 1 )))); then
    limit="-f 1024"
else
    echo "# root lacks CAP_SYS_RESOURCE here: the hard file size limit cannot be lifted"
    limit="-S -f 1024"
    head -c $((64 << 20)) /dev/urandom >"$DISK"
    disk_sum=$(sum_of "$DISK")
    (ulimit -f 1024 && exec timeout 120 pkexec "$HELPER" format "$DISK") >"$WORK/out" 2>"$WORK/err"
    rc=$?
    if [[ $rc -eq 10 && $(strip_codes <"$WORK/out") == ERROR:*"file size limit of 1 048 576 bytes"*"nothing was written" ]] &&
        [[ $(sum_of "$DISK") == "$disk_sum" ]]; then
        pass "ulimit -f 1024 that cannot be lifted: format refused at once, nothing written"
    else
        failed "ulimit -f 1024 that cannot be lifted" "exit $rc" "stdout: $(cat "$WORK/out")"
    fi
fi
# name | helper arguments | what must be on the drive afterwards
cases=(
    "format|format $DISK|fat32"
    "burn --format|burn $IMG $DISK --format|cmp -s -n $((24 << 20)) $IMG $DISK"
)
for row in "${cases[@]}"; do
    IFS='|' read -r name args holds <<<"$row"
    head -c $((64 << 20)) /dev/urandom >"$DISK"
    read -r -a argv <<<"$args"
    # shellcheck disable=SC2086
    (ulimit $limit && exec timeout 120 pkexec "$HELPER" "${argv[@]}") >"$WORK/out" 2>"$WORK/err"
    rc=$?
    if [[ $rc -eq 0 ]] && $holds && [[ $(tail -n 1 "$WORK/out") == PROGRESS:100 ]]; then
        pass "ulimit $limit, then pkexec $name: exit 0, the drive holds what it should"
    else
        failed "ulimit $limit, pkexec $name" "exit $rc" "stderr: $(cat "$WORK/err")" \
            "stdout: $(tail -n 2 "$WORK/out")"
    fi
done

# --- The caller dies mid-write. The image comes from a slow share, so the write is under way
# when it does; the helper is then nobody's child but init's, and its output goes to a file.
mkdir -p "$WORK/slow-src" "$WORK/slow"
cp "$IMG" "$WORK/slow-src/image.iso"
MIRRORFS_DELAY_MS=5 "$MIRRORFS" "$WORK/slow-src" "$WORK/slow" -s
VH_MOUNTS+=("$WORK/slow")
head -c $((64 << 20)) /dev/urandom >"$DISK"
python3 - "$HELPER" "$WORK/slow/image.iso" "$DISK" "$WORK/out" <<'DRIVER'
import os, subprocess, sys, time
helper, image, disk, out = sys.argv[1:5]
with open(out, "w") as f:
    p = subprocess.Popen(["pkexec", helper, "burn", image, disk], stdin=subprocess.PIPE, stdout=f)
deadline = time.monotonic() + 60
while time.monotonic() < deadline:
    with open(out) as f:
        if any(line.startswith("PROGRESS:") and line.strip() != "PROGRESS:0" for line in f):
            break
    time.sleep(0.02)
print(p.pid, flush=True)
os._exit(0)  # the application goes away: its thread, its end of the input channel
DRIVER
for _ in $(seq 600); do
    pgrep -f "^$HELPER burn" >/dev/null || break
    sleep 0.1
done
last=$(tail -n 1 "$WORK/out")
if [[ $last == PROGRESS:100 ]] && cmp -s -n $((24 << 20)) "$IMG" "$DISK" &&
    ! grep -q '^ERROR:' "$WORK/out"; then
    pass "the caller of pkexec dies mid-write: the helper writes and verifies to the end"
else
    failed "the caller dies mid-write" "last line: $last" "$(grep '^ERROR:' "$WORK/out")"
fi

finish

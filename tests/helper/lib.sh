# Shared set-up for the helper's tests on real loop devices (sourced by the *.sh tests and by
# bench/write). Runs the caller inside a private mount namespace in which a sysfs fixture is
# bind-mounted over /sys/class/block, so that chosen loop devices look like USB disks to the
# unchanged helper binary. Everything it creates is removed on exit.
#
# Needs root; exits 77 (CTest's skip code here) with the reason otherwise.

skip() {
    echo "SKIP: $*"
    exit 77
}

if [[ $EUID -ne 0 ]]; then
    skip "needs root (loop devices, a private mount namespace)"
fi
for tool in losetup unshare mount sha256sum; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[[ -e /dev/loop-control ]] || skip "no loop device support"

# Re-run the calling script in a private mount namespace: mounts made there vanish with it.
if [[ -z ${VH_IN_NAMESPACE:-} ]]; then
    VH_IN_NAMESPACE=1 exec unshare --mount --propagation private -- "$BASH" "$0" "$@"
fi

HELPER=${VANTELIO_HELPER:?set VANTELIO_HELPER to the vantelio-helper binary}
[[ -x $HELPER ]] || { echo "no helper binary at $HELPER"; exit 1; }

WORK=$(mktemp -d "${VH_WORK_ROOT:-/tmp}/vantelio-helper-test.XXXXXX")
chmod 755 "$WORK"
FIX=$WORK/sys
mkdir -p "$FIX/class-block"
VH_LOOPS=()
VH_MOUNTS=()
VH_USB_COUNT=()
VH_FAILED=0
VH_PASSED=0

vh_cleanup() {
    # Also the exit of a caller that stops at its first failed command (the benchmarks):
    # whatever is already gone is skipped here, not fatal.
    set +e
    trap - ERR
    local l
    for ((i = ${#VH_MOUNTS[@]} - 1; i >= 0; i--)); do
        umount "${VH_MOUNTS[i]}" 2>/dev/null
    done
    umount /sys/class/block 2>/dev/null
    for l in "${VH_LOOPS[@]}"; do
        partx -d "$l" 2>/dev/null
        losetup -d "$l" 2>/dev/null
    done
    rm -rf "$WORK"
}
trap vh_cleanup EXIT

# new_loop VAR SIZE_MIB [losetup options...]: a loop device over a fresh backing file filled with
# random bytes (so that "unchanged" means something); its path in $VAR.
new_loop() {
    local var=$1 size=$2
    shift 2
    local backing dev
    backing=$(mktemp "$WORK/backing.XXXXXX")
    head -c "$((size << 20))" /dev/urandom >"$backing" || { echo "cannot fill $backing"; exit 1; }
    dev=$(losetup -f --show "$@" "$backing") || { echo "losetup failed"; exit 1; }
    VH_LOOPS+=("$dev")
    printf -v "$var" '%s' "$dev"
}

# The real sysfs directory of a loop device or of one of its partitions.
real_sysfs() {
    readlink -f "/sys/devices/virtual/block/$1" 2>/dev/null ||
        readlink -f "/sys/class/block/$1"
}

# fixture_usb NAME [ATTR=VALUE...]: NAME appears as a whole disk on a USB stick (vendor 0781).
# Attributes dev, size, ro, removable and queue/logical_block_size are copied from the real
# device unless given.
fixture_usb() {
    local name=$1
    shift
    local n=${#VH_USB_COUNT[@]}
    VH_USB_COUNT+=(x)
    local usbdev="$FIX/devices/pci0000:00/0000:00:14.0/usb1/1-$((n + 1))"
    local blk="$usbdev/1-$((n + 1)):1.0/host$n/target$n:0:0/$n:0:0:0/block/$name"
    local real
    real=$(real_sysfs "$name")
    mkdir -p "$blk/queue"
    echo 0781 >"$usbdev/idVendor"
    echo SanDisk >"$usbdev/manufacturer"
    echo "Cruzer Blade" >"$usbdev/product"
    local a
    for a in dev size ro removable queue/logical_block_size; do
        cat "$real/$a" >"$blk/$a" 2>/dev/null || echo 0 >"$blk/$a"
    done
    ln -s "$real/holders" "$blk/holders"
    local kv
    for kv in "$@"; do
        echo "${kv#*=}" >"$blk/${kv%%=*}"
    done
    ln -sfn "$blk" "$FIX/class-block/$name"
}

# fixture_partition DISK PART: PART (a real partition node, e.g. from partx) as a partition of
# the fixture's USB disk DISK.
fixture_partition() {
    local disk=$1 part=$2
    local blk
    blk=$(readlink "$FIX/class-block/$disk")
    mkdir -p "$blk/$part"
    cat "$(real_sysfs "$disk")/$part/dev" >"$blk/$part/dev"
    cat "$(real_sysfs "$disk")/$part/partition" >"$blk/$part/partition"
    cat "$(real_sysfs "$disk")/$part/size" >"$blk/$part/size"
    ln -s "$(real_sysfs "$disk")/$part/holders" "$blk/$part/holders"
    ln -sfn "$blk/$part" "$FIX/class-block/$part"
}

# fixture_real NAME: NAME as the kernel shows it (a loop device: not USB).
fixture_real() {
    ln -sfn "$(real_sysfs "$1")" "$FIX/class-block/$1"
}

mount_fixture() {
    mount --bind "$FIX/class-block" /sys/class/block ||
        { echo "cannot bind the sysfs fixture over /sys/class/block"; exit 1; }
}

# run_helper ARGS...: runs the helper (60 s at most), leaving $RC, $OUT and $ERR.
run_helper() {
    timeout 60 "$HELPER" "$@" >"$WORK/out" 2>"$WORK/err"
    RC=$?
    read_output
}

# strip_codes: standard input with the code and fields after the TAB of each ERROR and
# EJECT:failed line (a drive's own too, after "DRIVE:<device> ") taken off.
strip_codes() {
    sed -E '/^(DRIVE:[^ ]+ )?(ERROR:|EJECT:failed )/s/\t.*$//'
}

# read_output: $OUT from $WORK/out with the code and fields after the TAB of each ERROR and
# EJECT:failed line taken off (the sentences are what the tests compare), $RAW_OUT as it was,
# $ERR from $WORK/err. An ERROR or EJECT:failed line without a code is a failure of its own.
read_output() {
    RAW_OUT=$(cat "$WORK/out")
    OUT=$(strip_codes <"$WORK/out")
    ERR=$(cat "$WORK/err")
    local line
    while IFS= read -r line; do
        failed "an ERROR or EJECT:failed line without a code" "$line"
    done < <(grep -E '^(DRIVE:[^ ]+ )?(ERROR:|EJECT:failed )' "$WORK/out" | grep -Pv '\tcode=[a-z0-9-]+( |$)')
}

# run_helper_in_work ENVS ARGS...: as run_helper, but from $WORK (where relative paths lead) and
# with the space-separated assignments ENVS ("" for none) in the helper's environment.
run_helper_in_work() {
    local envs=$1
    shift
    # shellcheck disable=SC2086 # ENVS are separate words
    (cd "$WORK" && env $envs timeout 60 "$HELPER" "$@" >"$WORK/out" 2>"$WORK/err")
    RC=$?
    read_output
}

# standin_mkfs SCRIPT: a stand-in in front of mkfs.fat (the helper runs it by its absolute path)
# until the end, or until `umount "$MKFS_FAT"`: it runs the shell SCRIPT, then the real mkfs.fat
# (copied to $WORK/mkfs.fat.real) with its arguments. The stand-in is $WORK/mkfs.fat.
standin_mkfs() {
    MKFS_FAT=$(readlink -f /sbin/mkfs.fat)
    cp "$MKFS_FAT" "$WORK/mkfs.fat.real"
    printf '#!/bin/sh\n%s\nexec "%s" "$@"\n' "$1" "$WORK/mkfs.fat.real" >"$WORK/mkfs.fat"
    chmod 755 "$WORK/mkfs.fat"
    mount --bind "$WORK/mkfs.fat" "$MKFS_FAT"
    VH_MOUNTS+=("$MKFS_FAT")
}

sum_of() {
    sha256sum <"$1" | cut -d' ' -f1
}

# Progress output is one PROGRESS:N line per change, rising, ending with a single 100; the only
# other lines are PHASE:<word> lines.
progress_ok() {
    local out=$1 last=-1 n line
    [[ -n $out ]] || return 1
    while IFS= read -r line; do
        [[ $line =~ ^PHASE:[a-z]+$ ]] && continue
        [[ $line =~ ^PROGRESS:([0-9]+)$ ]] || return 1
        n=${BASH_REMATCH[1]}
        ((n > last)) || return 1
        last=$n
    done <<<"$out"
    ((last == 100))
}

# The PHASE words of an output, space-separated.
phases_of() {
    grep '^PHASE:' <<<"$1" | cut -d: -f2 | tr '\n' ' ' | sed 's/ $//'
}

# written_whole IMG: the last run_helper burn ended well through the phases write, flush and
# verify, and $DISK begins with IMG's bytes.
written_whole() {
    [[ $RC -eq 0 && $(phases_of "$OUT") == "write flush verify" ]] &&
        cmp -s -n "$(stat -c %s "$1")" "$1" "$DISK"
}

# error_line_ok OUT: standard output is exactly one ERROR:<reason> line (after any progress).
error_line_ok() {
    [[ $(grep -c . <<<"$1") -ge 1 && $(grep -vc '^\(PROGRESS\|PHASE\):' <<<"$1") -eq 1 &&
        $(tail -n 1 <<<"$1") == ERROR:?* ]]
}

# contains_all TEXT 'A;B;...': TEXT holds each of the ;-separated parts.
contains_all() {
    local part parts
    IFS=';' read -r -a parts <<<"$2"
    for part in "${parts[@]}"; do
        [[ $1 == *"$part"* ]] || return 1
    done
}

pass() {
    echo "ok - $1"
    VH_PASSED=$((VH_PASSED + 1))
}

failed() {
    echo "not ok - $1"
    shift
    local l
    for l in "$@"; do
        echo "    $l"
    done
    VH_FAILED=$((VH_FAILED + 1))
}

finish() {
    echo "$VH_PASSED passed, $VH_FAILED failed"
    ((VH_FAILED == 0))
}

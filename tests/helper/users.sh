#!/usr/bin/env bash
# The real helper binary refuses a stick whose file systems something else would still use once
# its mounts here are gone, before it unmounts anything: a copy of the mount in another mount
# namespace (`unshare -Urm`, no privilege needed), a process with its working folder in one of
# two partitions, a file there open or mapped. The program is named, and every mount is still in
# place afterwards. A copy that receives our unmount (a slave of a shared mount) goes with it.
source "$(dirname "$0")/lib.sh"

for tool in partx sfdisk mkfs.ext4 python3 setpriv findmnt; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
grep -qw ext4 /proc/filesystems || skip "no ext4 in this kernel"

new_loop PARTED 64
echo -e 'start=2048, size=40960, type=83\nstart=43008, type=83' | sfdisk -q "$PARTED" >/dev/null 2>&1
partx -a "$PARTED" || skip "partx cannot add partitions here"
P1=${PARTED}p1
P2=${PARTED}p2
fixture_usb "${PARTED#/dev/}"
fixture_partition "${PARTED#/dev/}" "${P1#/dev/}"
fixture_partition "${PARTED#/dev/}" "${P2#/dev/}"
mount_fixture
# The mount points in a folder of their own mount, which the last case makes shared.
mkdir -p "$WORK/content" "$WORK/media"
mount -t tmpfs media "$WORK/media"
VH_MOUNTS+=("$WORK/media")
mkdir -p "$WORK/media/m1" "$WORK/media/m2"
head -c 65536 /dev/urandom >"$WORK/content/file"
mkfs.ext4 -q -F -d "$WORK/content" "$P1"
mkfs.ext4 -q -F -d "$WORK/content" "$P2"
IMG=$WORK/image.iso
head -c $((8 << 20)) /dev/urandom >"$IMG"
chmod 644 "$IMG"

mount_both() {
    findmnt -n "$WORK/media/m1" >/dev/null || mount -o ro,noload "$P1" "$WORK/media/m1"
    findmnt -n "$WORK/media/m2" >/dev/null || mount -o ro,noload "$P2" "$WORK/media/m2"
    VH_MOUNTS+=("$WORK/media/m1" "$WORK/media/m2")
}
mounts() { findmnt -rn -o TARGET,SOURCE | sort; }
# The holder's pid once it is under way (it prints "ready" when it is).
start_holder() {
    rm -f "$WORK/ready"
    "$@" &
    HOLDER=$!
    for _ in $(seq 100); do [[ -e $WORK/ready ]] && break; sleep 0.05; done
}
stop_holder() { kill "$HOLDER" 2>/dev/null; wait "$HOLDER" 2>/dev/null; }

# refused WHAT WANT: exit 4 naming WANT, both mounts and the stick's bytes as before.
refused() {
    local what=$1 want=$2
    if [[ $RC -eq 4 && $ERR == *"$want"* && $(mounts) == "$before_mounts" &&
        $(sum_of "$PARTED") == "$before_sum" ]]; then
        pass "$what: refused naming it (\"${ERR#refusing $PARTED: }\"), every mount in place"
    else
        failed "$what" "exit $RC" "stderr: $ERR" "$(diff <(echo "$before_mounts") <(mounts))"
    fi
}

# --- A process using the second of two mounted partitions.
# name | how the holder uses partition 2 | its program | the refusal says
holders=(
    "working folder|cd '$WORK/media/m2' && touch '$WORK/ready' && exec sleep 60|sleep|whose working folder is there"
    "open file|touch '$WORK/ready'; exec sleep 60 <'$WORK/media/m2/file'|sleep|which has a file there open"
    "mapped file|exec python3 -c 'import mmap, time; f = open(\"$WORK/media/m2/file\", \"rb\"); m = mmap.mmap(f.fileno(), 0, prot=mmap.PROT_READ); f.close(); open(\"$WORK/ready\", \"w\").close(); time.sleep(60)'|python3|which has a file there mapped in memory"
)
for row in "${holders[@]}"; do
    IFS='|' read -r what script prog says <<<"$row"
    mount_both
    start_holder sh -c "$script"
    before_mounts=$(mounts)
    before_sum=$(sum_of "$PARTED")
    run_helper burn "$IMG" "$PARTED"
    refused "partition 2 in use ($what)" \
        "$P2 (mounted on $WORK/media/m2) is in use by $prog (pid $HOLDER), $says"
    stop_holder
done

# --- A private copy of the mounts in another mount namespace (an unprivileged user's, as
# `unshare -Urm` makes): unmounting here would leave it mounted there.
mount_both
if setpriv --reuid=65534 --regid=65534 --clear-groups -- unshare -Urm true 2>/dev/null; then
    as=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
else
    as=()  # no user namespaces for ordinary users here: root makes the copy
fi
chmod 777 "$WORK"
start_holder "${as[@]}" unshare -Urm sh -c "touch '$WORK/ready'; exec sleep 60"
before_mounts=$(mounts)
before_sum=$(sum_of "$PARTED")
run_helper burn "$IMG" "$PARTED"
refused "a copy of the mounts in another namespace" \
    "$P1 is also mounted on $WORK/media/m1 in another mount namespace (that of sleep (pid $HOLDER))"
stop_holder

# --- A copy that receives our unmounts goes with them, as in the namespaces of a desktop's
# services: the folder the stick is mounted in is shared, and the other namespace a slave of
# ours. The stick is written, and no copy of it is left there.
mount --make-shared "$WORK/media"
start_holder unshare -m --propagation slave sh -c "touch '$WORK/ready'; exec sleep 60"
run_helper burn "$IMG" "$PARTED"
left=$(grep -c "$WORK/media/m" "/proc/$HOLDER/mountinfo")
if [[ $RC -eq 0 && $left -eq 0 ]] && cmp -s -n $((8 << 20)) "$IMG" "$PARTED" &&
    ! findmnt -n "$WORK/media/m1" >/dev/null; then
    pass "a slave copy in another namespace goes with our unmount; the stick is written"
else
    failed "slave copy" "exit $RC" "stderr: $ERR" "copies left there: $left"
fi
stop_holder

finish

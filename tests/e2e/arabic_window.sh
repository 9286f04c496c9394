#!/usr/bin/env bash
# The real vantelio window in an Arabic desktop session (LANGUAGE=ar, LANG=ar_EG.UTF-8): the
# page right to left with its texts as po/ar.po has them, the About link at the window's top left,
# and, with a burn held at 40 % by the pkexec stand-in, the progress bar filled from its right
# end. Screenshots of both are left in the artefacts. Root only (a loop device and a mount
# namespace).
# arabic_window.sh VANTELIO LOCALEDIR AR_PO ARTEFACT_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
vantelio=$1 localedir=$2 ar_po=$3 artefacts=$4

skip() { echo "SKIP: $*"; exit 77; }
[[ $EUID -eq 0 ]] || skip "needs root (a loop device and a mount namespace)"
for tool in unshare losetup xdotool import convert localedef dbus-run-session; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || skip "python3-pyatspi is not installed"
locale -a | grep -qx ar_EG.utf8 || localedef -i ar_EG -f UTF-8 ar_EG.UTF-8

work=$(mktemp -d /tmp/vantelio-arabic.XXXXXX)
loop=
cleanup() {
    [[ -n $loop ]] && losetup -d "$loop"
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$artefacts" "$work/images" "$work/bin"

truncate -s 64M "$work/stick.disk"
loop=$(losetup -f --show "$work/stick.disk")
head -c 64K /dev/urandom >"$work/images/disk.img"

# The helper: a write that holds at 40 % until the STOP line comes.
ln -s "$here/../app/stand-in" "$work/bin/pkexec"
cat >"$work/pkexec.sh" <<'STUB'
echo PHASE:write
echo PROGRESS:40
read -r _
exit 9
STUB

unshare -m "$here/../lib/as-usb-disks" "$work/fixture" "$(basename "$loop")=Arabic Stick" -- \
    env -i HOME="$work" PATH="$work/bin:/usr/local/bin:/usr/bin:/bin" STANDIN_DIR="$work" \
    LANGUAGE=ar LANG=ar_EG.UTF-8 VANTELIO_LOCALEDIR="$localedir" SYSTEMD_DEVICE_VERIFY_SYSFS=0 \
    "$here/../lib/with-xvfb" -s 1920x1080 dbus-run-session -- \
    /usr/bin/python3 "$here/arabic_window.py" "$vantelio" "$ar_po" "$artefacts" \
    "$work/images/disk.img"

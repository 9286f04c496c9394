#!/usr/bin/env bash
# The real vantelio window in a German desktop session (LANGUAGE=de, LANG=de_DE.UTF-8): a loop
# device made a USB stick of 30 031 872 sectors by the sysfs fixture is offered as "... — 15,4 GB",
# the page and the window's texts are German as po/de.po has them, and so is GTK's file dialog.
# Then with LANGUAGE=de but LC_ALL=C: English, "15.4 GB", as gettext shows it.
#
# german_window.sh VANTELIO ARTEFACT_DIR LOCALEDIR DE_PO
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
vantelio=$1 artefacts=$2 localedir=$3 de_po=$4

skip() { echo "SKIP: $*"; exit 77; }
[[ $EUID -eq 0 ]] || skip "needs root (a loop device and a mount namespace)"
for tool in unshare losetup xdotool import localedef dbus-run-session; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || skip "python3-pyatspi is not installed"
locale -a | grep -qx de_DE.utf8 || localedef -i de_DE -f UTF-8 de_DE.UTF-8

work=$(mktemp -d /tmp/vantelio-german.XXXXXX)
loop=
cleanup() {
    [[ -n $loop ]] && losetup -d "$loop"
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$artefacts"

# A sparse file of exactly 30031872 sectors: 15.376 GB, shown with one decimal.
truncate -s $((30031872 * 512)) "$work/stick.disk"
loop=$(losetup -f --show "$work/stick.disk")

status=0
for mode in de c; do
    case $mode in
        de) locale_env=(LANGUAGE=de LANG=de_DE.UTF-8) ;;
        c) locale_env=(LANGUAGE=de LANG=de_DE.UTF-8 LC_ALL=C) ;;
    esac
    unshare -m "$here/../lib/as-usb-disks" "$work/fixture-$mode" "$(basename "$loop")=German Stick" -- \
        env -i HOME="$work" PATH=/usr/local/bin:/usr/bin:/bin "${locale_env[@]}" \
        VANTELIO_LOCALEDIR="$localedir" SYSTEMD_DEVICE_VERIFY_SYSFS=0 \
        "$here/../lib/with-xvfb" dbus-run-session -- \
        /usr/bin/python3 "$here/german_window.py" "$vantelio" "$artefacts" "$mode" "$de_po" ||
        status=1
done
exit $status

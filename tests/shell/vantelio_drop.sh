#!/usr/bin/env bash
# Images dropped on the real Vantelio window, with their published SHA-256 checked (run under
# with-xvfb -s 1920x1080): vantelio_drop.py drags from drag_source with xdotool and reads the
# page through the accessibility tree. Usage: vantelio_drop.sh VANTELIO DRAG_SOURCE SHOT_DIR;
# the screenshots and the app's output are left in SHOT_DIR.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
vantelio=$1
drag_source=$2
shots=$3
mkdir -p "$shots"
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "skipped: python3-pyatspi is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A downloads folder: an image with the distribution's SHA256SUMS beside it (other files named
# too), and in another folder an image whose own .sha256 gives another digest.
mkdir -p "$work/other"
head -c 3M /dev/urandom >"$work/raspios.img.xz"
head -c 1M /dev/urandom >"$work/other/haos.img.zst"
{
    echo "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef  raspios-lite.img.xz"
    (cd "$work" && sha256sum raspios.img.xz)
} >"$work/SHA256SUMS"
echo "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef *haos.img.zst" \
    >"$work/other/haos.img.zst.sha256"

exec dbus-run-session -- /usr/bin/python3 "$here/vantelio_drop.py" "$vantelio" "$drag_source" \
    "$work" "$shots"

#!/usr/bin/env bash
# Block device events reach the page (run as root on an X display, e.g. under with-xvfb): makes
# a disk image with two partitions, makes sure udevd runs (and stops it after if it started it
# here), and runs the test binary's devices scenario. Usage: devices.sh SHELL_WINDOW_TEST.
set -euo pipefail
bin=$1
[[ $EUID -eq 0 ]] || { echo "skipped: needs root (loop devices, udevd)"; exit 77; }
source "$(dirname "$0")/checks.sh"
truncate -s 64M "$work/disk.img"
printf 'label: dos\n,16M,c\n,16M,83\n' | sfdisk -q "$work/disk.img"
start_udevd
"$bin" devices "$work/disk.img"

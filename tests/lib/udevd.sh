# Sourced by tests that need systemd-udevd (lsblk reads file-system types from its database; the
# drive watch hears the kernel's events through it). udevd_start uses a udevd that answers, or
# starts one, first waiting out one that is still stopping (found by name, it would look alive
# and then miss every event); udevd_stop stops the one started here and waits until it is gone.
# udevd_process DEVICE... has udevd handle the test's block devices as a desktop's udev has
# handled every device since boot ("add", as at start-up), so that it has read what they hold and
# watches them, then waits until it is done.
udevd_started=
udevd_answers() { udevadm control --ping --timeout=2 >/dev/null 2>&1; }
udevd_start() {
    udevd_answers && return 0
    local binary _
    for _ in $(seq 100); do pgrep -x systemd-udevd >/dev/null || break; sleep 0.1; done
    for binary in /lib/systemd/systemd-udevd /usr/lib/systemd/systemd-udevd; do
        [[ -x $binary ]] && break
    done
    "$binary" --daemon >/dev/null 2>&1 || return 1
    udevd_started=$(pgrep -x systemd-udevd | head -n1)
    for _ in $(seq 100); do udevd_answers && return 0; sleep 0.1; done
    return 1
}
udevd_stop() {
    [[ -n $udevd_started ]] || return 0
    kill "$udevd_started" 2>/dev/null || true
    local _
    for _ in $(seq 100); do kill -0 "$udevd_started" 2>/dev/null || break; sleep 0.1; done
    udevd_started=
}
udevd_process() {
    local dev paths=()
    for dev in "$@"; do paths+=("/sys/class/block/${dev#/dev/}"); done
    udevadm trigger --action=add "${paths[@]}" && udevadm settle --timeout=30
}

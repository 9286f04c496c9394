# Sourced inside a private mount namespace, as root: a system D-Bus of the namespace's own at the
# usual socket (D-Bus starts polkitd on demand), so pkexec and pkaction find it and nothing
# outside the namespace sees it come or go. system_bus_stop stops the bus and the polkitd that
# lives in this mount namespace.
system_bus_pid=
system_bus_start() {
    mount -t tmpfs vantelio-dbus /run/dbus
    system_bus_pid=$(dbus-daemon --system --fork --print-pid)
}
system_bus_stop() {
    local ns pid
    ns=$(readlink /proc/self/ns/mnt)
    for pid in $(pgrep -x polkitd); do
        [[ $(readlink "/proc/$pid/ns/mnt") == "$ns" ]] && kill "$pid"
    done
    [[ -z $system_bus_pid ]] || kill "$system_bus_pid" 2>/dev/null || true
}

#!/usr/bin/env bash
# The install step of scripts/run, run for real inside a private mount namespace: empty tmpfs
# folders stand over /usr/local/bin and /usr/share/polkit-1/actions, and a system bus of the
# namespace's own starts polkitd there, already running when the step installs (as on a desktop).
# The helper must land byte-identical to the build, polkit must know its action, pkexec must start
# it; a second run installs nothing, and a stale or missing file alone is replaced.
#
# install_helper.sh INSTALL_HELPER BUILD_DIR HELPER POLICY
set -euo pipefail
script=$1 build=$2 helper=$3 policy=$4

skip() { echo "SKIP: $*"; exit 77; }
[[ $EUID -eq 0 ]] || skip "needs root (a private mount namespace, a system bus)"
for tool in unshare dbus-daemon pkaction pkexec; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[[ -x /usr/lib/polkit-1/polkitd ]] || skip "polkitd is not installed"
if [[ -z ${VANTELIO_IN_NAMESPACE:-} ]]; then
    VANTELIO_IN_NAMESPACE=1 exec unshare -m -- "$BASH" "$0" "$@"
fi
mount --make-rprivate /

helper_dest=/usr/local/bin/vantelio-helper
policy_dest=/usr/share/polkit-1/actions/org.vantelio.helper.policy
action=org.vantelio.helper.flash
mount -t tmpfs vantelio-bin /usr/local/bin
mount -t tmpfs vantelio-actions /usr/share/polkit-1/actions
source "$(dirname "$0")/../lib/system-bus.sh"
system_bus_start
work=$(mktemp -d)
stop() {
    system_bus_stop
    rm -rf "$work"
}
trap stop EXIT

passed=0 failed=0
check() {
    if "${@:2}"; then
        echo "ok: $1"
        passed=$((passed + 1))
    else
        echo "FAIL: $1"
        failed=$((failed + 1))
    fi
}
run_step() { "$script" "$@" >"$work/out" 2>&1; }
out_has() { grep -qF -- "$1" "$work/out"; }
out_lacks() { ! grep -qF -- "$1" "$work/out"; }
installed_files() { find /usr/local/bin /usr/share/polkit-1/actions -mindepth 1 | sort; }
# inode, modification time, owner, mode: what an install would change.
marks() { stat -c '%i %Y.%y %u %a' "$helper_dest" "$policy_dest" 2>/dev/null; }
# polkitd reloads its actions when the folder changes; give it time to notice.
known_to_polkit() {
    local i
    for ((i = 0; i < 100; i++)); do
        pkaction --action-id "$action" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

# polkitd is up before anything is installed, and knows nothing of the action.
pkaction >/dev/null
check "polkit does not know the action before the install" \
    bash -c "! pkaction --action-id $action >/dev/null 2>&1"

# A build whose action names another path is refused: pkexec would never map the helper to it.
mkdir -p "$work/other-prefix/helper"
cp "$helper" "$work/other-prefix/helper/"
sed 's|/usr/local/bin/vantelio-helper|/opt/bin/vantelio-helper|' "$policy" \
    >"$work/other-prefix/helper/org.vantelio.helper.policy"
run_step "$work/other-prefix" && status=0 || status=$?
check "a build for another prefix is refused, nothing installed" eval \
    '[[ $status -ne 0 ]] && out_has "does not name $helper_dest" && [[ -z $(installed_files) ]]'

# First run: both are missing, both are installed.
run_step "$build" && status=0 || status=$?
cat "$work/out"
check "the first run succeeds" test "$status" -eq 0
check "it says what it installs and why" eval \
    'out_has "installing $helper_dest (it is missing)" && out_has "installing $policy_dest (it is missing)"'
check "the helper is byte-identical to the build" cmp -s "$helper" "$helper_dest"
check "the action is byte-identical to the build" cmp -s "$policy" "$policy_dest"
check "the helper is root's, mode 755; the action mode 644" \
    test "$(stat -c '%u %a' "$helper_dest" "$policy_dest" | tr '\n' ' ')" == "0 755 0 644 "
check "no other file appeared" \
    test "$(installed_files)" == "$(printf '%s\n' "$helper_dest" "$policy_dest")"
check "the running polkitd knows the action" known_to_polkit
check "the action names the helper's path" eval \
    'pkaction --verbose --action-id $action | grep -q "exec.path.*$helper_dest"'
# Run as root, pkexec authorises without a prompt: the helper starts and prints its usage.
pkexec "$helper_dest" >"$work/pkexec.out" 2>&1 && status=0 || status=$?
check "pkexec starts the installed helper (usage, exit 2)" \
    eval '[[ $status -eq 2 ]] && grep -q "usage: vantelio-helper" "$work/pkexec.out"'

# Second run: everything is current, nothing is touched.
before=$(marks)
run_step "$build" && status=0 || status=$?
cat "$work/out"
check "the second run succeeds and installs nothing" \
    eval '[[ $status -eq 0 ]] && out_lacks installing && out_has "are current"'
check "inodes, mtimes, owners and modes are unchanged" test "$(marks)" == "$before"

# One file stale or missing: that one alone is replaced.
for case in "stale helper" "writable helper" "missing action"; do
    case $case in
        "stale helper") printf x >>"$helper_dest"; changed=$helper_dest kept=$policy_dest ;;
        "writable helper") chmod 777 "$helper_dest"; changed=$helper_dest kept=$policy_dest ;;
        "missing action") rm "$policy_dest"; changed=$policy_dest kept=$helper_dest ;;
    esac
    kept_before=$(stat -c '%i %Y.%y' "$kept")
    run_step "$build" && status=0 || status=$?
    check "$case: only $changed is installed again" eval \
        '[[ $status -eq 0 ]] && out_has "installing $changed" && ! out_has "installing $kept" &&
         [[ $(stat -c "%i %Y.%y" "$kept") == "$kept_before" ]]'
    check "$case: both are current again" eval \
        'cmp -s "$helper" "$helper_dest" && cmp -s "$policy" "$policy_dest" &&
         [[ $(stat -c "%a" "$helper_dest") == 755 ]]'
done
check "polkit still knows the action" known_to_polkit

echo "install-helper: $passed passed, $failed failed"
[[ $failed -eq 0 ]]

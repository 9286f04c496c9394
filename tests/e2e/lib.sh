# Sourced by the end-to-end tests, as root: the real helper and its polkit action put where the
# application and pkexec expect them, and an ordinary user granted that action (and nothing else)
# by a polkit rule; e2e_uninstall puts back what was there before. Only the password prompt is
# stood in for: the rule answers yes for that user alone.
#
#   e2e_install HELPER POLICY USER HOME_DIR   (HOME_DIR's parent must exist)
#   e2e_uninstall                             (from the caller's cleanup; safe to call twice)
#   e2e_enter WORK USER VANTELIO ARTEFACT_DIR DRIVER
#       (in the test's private mount namespace: see below)
e2e_lib_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$e2e_lib_dir/../lib/system-bus.sh"
e2e_installed_helper=/usr/local/bin/vantelio-helper
e2e_rule=/etc/polkit-1/rules.d/10-vantelio-e2e-test.rules
e2e_installed_policy= e2e_saved=() e2e_saved_dir= e2e_user= e2e_made_user=0

e2e_install() {
    local helper=$1 policy=$2 user=$3 home=$4 action_id path
    action_id=$(sed -n 's/.*<action id="\([^"]*\)".*/\1/p' "$policy" | head -n1)
    [[ -n $action_id ]] || { echo "no action id in $policy" >&2; return 1; }
    e2e_installed_policy=/usr/share/polkit-1/actions/$(basename "$policy")
    e2e_saved_dir=$(mktemp -d /tmp/vantelio-e2e-saved.XXXXXX)
    for path in "$e2e_installed_helper" "$e2e_installed_policy"; do
        if [[ -e $path ]]; then
            cp -a "$path" "$e2e_saved_dir/${path##*/}"
            e2e_saved+=("$path")
        fi
    done
    install -m 755 "$helper" "$e2e_installed_helper"
    install -m 644 "$policy" "$e2e_installed_policy"
    e2e_user=$user
    if ! id "$user" >/dev/null 2>&1; then
        useradd --no-create-home --home-dir "$home" --shell /bin/bash "$user"
        e2e_made_user=1
    fi
    install -d -o "$user" -m 700 "$home"
    cat >"$e2e_rule" <<RULE
polkit.addRule(function(action, subject) {
    if (action.id == "$action_id" && subject.user == "$user" &&
        action.lookup("program") == "$e2e_installed_helper") {
        return polkit.Result.YES;
    }
});
RULE
}

e2e_uninstall() {
    local path
    rm -f "$e2e_rule"
    for path in "$e2e_installed_helper" "$e2e_installed_policy"; do
        [[ -n $path ]] || continue
        if [[ " ${e2e_saved[*]} " == *" $path "* ]]; then
            mv -f "$e2e_saved_dir/${path##*/}" "$path"
        else
            rm -f "$path"
        fi
    done
    [[ -z $e2e_saved_dir ]] || rm -rf "$e2e_saved_dir"
    e2e_saved=() e2e_installed_policy= e2e_saved_dir=
    if [[ $e2e_made_user -eq 1 ]]; then
        userdel "$e2e_user" 2>/dev/null
        e2e_made_user=0
    fi
}

# e2e_enter WORK USER VANTELIO ARTEFACT_DIR DRIVER: the first steps inside the test's private
# mount namespace. Its mounts made private, a system bus of its own started, and what USER runs
# staged in $stage (WORK/staged), because the user may not reach the checkout or the build tree:
# the application, with-xvfb, the DRIVER script and a11y.py. USER's screenshots go to
# WORK/artefacts and are copied to ARTEFACT_DIR when the shell exits.
e2e_enter() {
    local work=$1 user=$2 vantelio=$3 driver=$5
    e2e_artefacts=$4 e2e_work=$work
    mount --make-rprivate /
    system_bus_start
    stage=$work/staged
    install -d -m 755 "$stage"
    install -m 755 "$vantelio" "$e2e_lib_dir/../lib/with-xvfb" "$stage/"
    install -m 644 "$driver" "$e2e_lib_dir/a11y.py" "$stage/"
    install -d -o "$user" "$work/artefacts"
    trap 'cp -r "$e2e_work/artefacts/." "$e2e_artefacts/" 2>/dev/null; system_bus_stop' EXIT
}

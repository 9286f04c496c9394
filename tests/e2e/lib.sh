# Sourced by the end-to-end tests, as root: the real helper and its polkit action put where the
# application and pkexec expect them, and an ordinary user granted that action (and nothing else)
# by a polkit rule; e2e_uninstall puts back what was there before. Only the password prompt is
# stood in for: the rule answers yes for that user alone.
#
#   e2e_install HELPER POLICY USER HOME_DIR   (HOME_DIR's parent must exist)
#   e2e_uninstall                             (from the caller's cleanup; safe to call twice)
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

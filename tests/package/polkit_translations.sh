#!/usr/bin/env bash
# The polkit action as the build merges it, in polkitd (a system bus of this mount namespace's
# own, the action in place only here): its description and message in German for a German
# locale, as po/de.po translates them, and the password prompt an authentication agent shows in a
# German session reading German, in English in an English one.
#
# polkit_translations.sh POLICY PO_DIR
set -euo pipefail
policy=$1 po=$2

skip() { echo "SKIP: $*"; echo "0 passed, 0 failed, 1 skipped"; exit 77; }
[[ $EUID -eq 0 ]] || skip "needs root (a mount namespace, a system bus, polkitd)"
for tool in unshare setpriv script setsid dbus-daemon gdbus pkexec pkttyagent pkaction msggrep; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[[ -x /usr/lib/polkit-1/polkitd ]] || skip "polkitd is not installed"
if [[ -z ${IN_NAMESPACE:-} ]]; then
    IN_NAMESPACE=1 exec unshare --mount --propagation private -- "$BASH" "$0" "$@"
fi

passed=0 failures=0
pass() { echo "ok: $1"; passed=$((passed + 1)); }
failed() { echo "FAIL: $1" >&2; shift; printf '  %s\n' "$@" >&2; failures=$((failures + 1)); }

# What po/de.po says for a text of the action (the text itself when it does not translate it).
german() {
    local text
    text=$(msggrep --no-wrap -K -F -e "$1" "$po/de.po" | sed -n 's/^msgstr "\(.*\)"$/\1/p' | tail -n1)
    echo "${text:-$1}"
}
field() { sed -n "s|.*<$1>\(.*\)</$1>.*|\1|p" "$policy" | head -n1; }
action=$(sed -n 's/.*<action id="\([^"]*\)".*/\1/p' "$policy")
program=$(sed -n 's|.*<annotate key="org.freedesktop.policykit.exec.path">\(.*\)</annotate>.*|\1|p' "$policy")
description=$(field description) message=$(field message)
de_description=$(german "$description") de_message=$(german "$message")
[[ $de_description != "$description" && $de_message != "$message" ]] ||
    failed "po/de.po translates the action's description and message" \
        "description: $de_description" "message: $de_message"

work=$(mktemp -d)
source "$(dirname "$0")/../lib/system-bus.sh"
agent_pid=
cleanup() {
    [[ -z $agent_pid ]] || kill -- "-$agent_pid" 2>/dev/null || true
    system_bus_stop
    rm -rf "$work"
}
trap cleanup EXIT

# Only our action in polkit's folder, no local rules (another test's rule could let the user
# through without asking), and a stand-in at the program's path: pkexec finds the action by that
# path, and nothing is run since no one answers the prompt.
mount --make-rprivate /
mount -t tmpfs vantelio-actions /usr/share/polkit-1/actions
[[ ! -d /etc/polkit-1/rules.d ]] || mount -t tmpfs vantelio-rules /etc/polkit-1/rules.d
cp "$policy" /usr/share/polkit-1/actions/
mount -t tmpfs vantelio-bin "$(dirname "$program")"
cp /bin/true "$program"
system_bus_start

# polkitd's texts for a locale, as it gives them to an agent or a settings panel.
# locale | description | message
cases=(
    "de_DE.UTF-8|$de_description|$de_message"
    "de|$de_description|$de_message"
    "C|$description|$message"
)
for row in "${cases[@]}"; do
    IFS='|' read -r locale want_description want_message <<<"$row"
    reply=$(gdbus call --system --dest org.freedesktop.PolicyKit1 \
        --object-path /org/freedesktop/PolicyKit1/Authority \
        --method org.freedesktop.PolicyKit1.Authority.EnumerateActions "$locale")
    if [[ $reply == *"('$action', '$want_description', '$want_message',"* ]]; then
        pass "polkitd for $locale: '$want_description' / '$want_message'"
    else
        failed "polkitd for $locale" "want: $want_description / $want_message" "got: $reply"
    fi
done
# pkaction asks polkitd for the untranslated texts, whatever the locale (polkit 122 sends it
# none): shown for the record.
echo "# LANGUAGE=de LANG=de_DE.UTF-8 pkaction --verbose --action-id $action:"
LANGUAGE=de LANG=de_DE.UTF-8 pkaction --verbose --action-id "$action" | sed 's/^/#   /'

# The password prompt: an ordinary user's pkexec of the program, asked through a text agent of
# that user's (as a desktop's agent, it tells polkitd the session's LANG), on a terminal of its
# own. The prompt is read once it asks for the password; then the agent is stopped.
# pkexec finds no agent until pkttyagent has registered: it tries again until it has.
cat >"$work/ask.sh" <<EOF
pkttyagent --process \$\$ &
for _ in \$(seq 300); do
    pkexec --disable-internal-agent "$program" 2>"$work/pkexec.err" && exit 0
    grep -q "No authentication agent" "$work/pkexec.err" || { cat "$work/pkexec.err"; exit 1; }
    sleep 0.2
done
cat "$work/pkexec.err"
EOF
chmod 755 "$work" "$work/ask.sh"
# LANG | LANGUAGE | the message the prompt shows
prompts=(
    "de_DE.UTF-8|de|$de_message"
    "C.UTF-8||$message"
)
for row in "${prompts[@]}"; do
    IFS='|' read -r lang language want <<<"$row"
    : >"$work/prompt"
    : >"$work/pkexec.err"
    chmod 666 "$work/prompt" "$work/pkexec.err"
    setsid setpriv --reuid=65534 --regid=65534 --clear-groups -- \
        env -i PATH=/usr/bin:/bin SHELL=/bin/bash TERM=dumb LANG="$lang" LANGUAGE="$language" \
        script -qfec "bash $work/ask.sh" "$work/prompt" </dev/null >/dev/null 2>&1 &
    agent_pid=$!
    while kill -0 "$agent_pid" 2>/dev/null && ! grep -q "Password:" "$work/prompt"; do
        sleep 0.1
    done
    kill -- "-$agent_pid" 2>/dev/null || true
    wait "$agent_pid" 2>/dev/null || true
    agent_pid=
    shown=$(tr -d '\r' <"$work/prompt" | sed 's/\x1b\[[0-9;]*m//g')
    if grep -qxF "$want" <<<"$shown" && grep -q "Password:" <<<"$shown"; then
        pass "the password prompt under LANG=$lang LANGUAGE=$language: '$want'"
    else
        failed "the password prompt under LANG=$lang LANGUAGE=$language" "want: $want" "shown: $shown"
    fi
done

echo "$passed passed, $failures failed"
[[ $failures -eq 0 ]]

#!/usr/bin/env bash
# Every catalogue is one msgfmt takes (--check: its header, plural forms and format strings),
# each language of LINGUAS has one, and po/vantelio.pot holds exactly the sources' texts (a text
# marked in a source but missing from the template fails here).
# catalogues.sh SOURCE_DIR
set -euo pipefail
src=$1
passed=0 failed=0
ok() { echo "ok: $*"; passed=$((passed + 1)); }
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }

while read -r lang; do
    [[ -z $lang || $lang == \#* ]] && continue
    if [[ ! -f $src/po/$lang.po ]]; then
        fail "po/LINGUAS names $lang, which has no po/$lang.po"
    elif out=$(msgfmt --check --statistics -o /dev/null "$src/po/$lang.po" 2>&1); then
        ok "po/$lang.po: $out"
    else
        fail "po/$lang.po: $out"
    fi
done <"$src/po/LINGUAS"
for po in "$src"/po/*.po; do
    lang=$(basename "$po" .po)
    grep -qx "$lang" "$src/po/LINGUAS" || fail "po/$lang.po is not named in po/LINGUAS"
done
if out=$("$src/scripts/update-pot" --check 2>&1); then
    ok "$out"
else
    fail "the template is not the sources' texts:"
    echo "$out"
fi
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]

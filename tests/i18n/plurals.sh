#!/usr/bin/env bash
# The page and the back end choose the same plural form for every language of po/LINGUAS: for
# each, a catalogue with the language's Plural-Forms and one plural text whose forms are "0",
# "1", ... is read by gettext (through plural_probe) and by the page's code (bundled for node),
# and the forms chosen for the same counts must agree.
# plurals.sh PLURAL_PROBE SOURCE_DIR
set -euo pipefail
probe=$1 src=$2
esbuild=$src/frontend/node_modules/.bin/esbuild
[[ -x $esbuild ]] || { echo "SKIP: no esbuild in frontend/node_modules (run npm ci)"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$src/frontend" && "$esbuild" --bundle --platform=node --format=esm --log-level=warning \
    --tsconfig=tsconfig.json "$src/tests/i18n/plural_forms.mjs" --outfile="$work/forms.mjs")

# Polish's counts where its forms change, and a few more that trip other rules.
counts=(0 1 2 3 4 5 11 12 13 14 21 22 25 100 101 102 103 111 112 122 1000)
passed=0 failed=0
while read -r lang; do
    [[ -z $lang || $lang == \#* ]] && continue
    rule=$(msgcat --no-wrap "$src/po/$lang.po" | sed -n 's/^"Plural-Forms: \(.*\)\\n"$/\1/p')
    nplurals=$(sed -n 's/.*nplurals *= *\([0-9]*\).*/\1/p' <<<"$rule")
    {
        printf 'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n'
        printf '"Language: %s\\n"\n"Plural-Forms: %s\\n"\n\n' "$lang" "$rule"
        printf 'msgid "{n} drive"\nmsgid_plural "{n} drives"\n'
        for ((i = 0; i < nplurals; i++)); do printf 'msgstr[%d] "%d"\n' "$i" "$i"; done
    } >"$work/$lang.po"
    mkdir -p "$work/locale/$lang/LC_MESSAGES"
    msgfmt --check -o "$work/locale/$lang/LC_MESSAGES/plurals.mo" "$work/$lang.po"
    "$probe" "$work/locale" "$lang" "${counts[@]}" >"$work/$lang.gettext"
    node "$work/forms.mjs" "$lang" "$work/$lang.po" "${counts[@]}" >"$work/$lang.page"
    if diff -u "$work/$lang.gettext" "$work/$lang.page" >"$work/$lang.diff"; then
        echo "ok: $lang ($nplurals forms): $(cut -d' ' -f2 "$work/$lang.page" | tr '\n' ' ')"
        passed=$((passed + 1))
    else
        echo "FAIL: $lang: the page and gettext choose different forms (gettext -, page +)"
        cat "$work/$lang.diff"
        failed=$((failed + 1))
    fi
done <"$src/po/LINGUAS"
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]

#!/usr/bin/env bash
# The desktop entry and the AppStream metainfo as the build makes them from packaging/ (with the
# translations of po/ merged in), and the icon: each passes its validator, they agree with each
# other (ids, icon name, version), and every language po/ translates them into is in them.
#
# check_metadata.sh PACKAGING_DIR PROJECT_VERSION MERGED_DIR PO_DIR
set -euo pipefail
dir=$1 version=$2 merged=$3 po=$4
id=org.vantelio.Vantelio
desktop=$merged/$id.desktop metainfo=$merged/$id.metainfo.xml

fail() { echo "FAIL: $*" >&2; exit 1; }
key() { sed -n "s/^$1=//p" "$desktop"; }

desktop-file-validate "$desktop"
appstreamcli validate --no-net "$metainfo"

# A language whose .po translates the entry's comment has it in the entry and in the metainfo's
# summary: the merge took every language of po/LINGUAS.
comment=$(sed -n 's/^Comment=//p' "$dir/$id.desktop.in")
languages=0
while read -r lang; do
    [[ -z $lang || $lang == \#* || ! -f $po/$lang.po ]] && continue
    translated=$(msggrep --no-wrap -K -F -e "$comment" "$po/$lang.po" |
                     sed -n 's/^msgstr "\(.*\)"$/\1/p' | tail -n1)
    [[ -n $translated ]] || continue
    languages=$((languages + 1))
    [[ $(key "Comment\[$lang\]") == "$translated" ]] ||
        fail "the desktop entry's Comment[$lang] is '$(key "Comment\[$lang\]")', $lang.po says '$translated'"
    grep -qF "<summary xml:lang=\"$lang\">$translated</summary>" "$metainfo" ||
        fail "the metainfo has no $lang summary '$translated'"
done < <(cat "$po/LINGUAS" 2>/dev/null)
echo "translated into $languages languages"

# The metainfo names the desktop entry by its file name, and software centres show the entry's icon.
grep -q "<id>$id</id>" "$metainfo" || fail "metainfo id is not $id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
    fail "metainfo does not launch $id.desktop"
[[ $(key Exec) == vantelio ]] || fail "Exec is '$(key Exec)', not the installed binary's name"
[[ $(key Name) == Vantelio ]] || fail "Name is '$(key Name)'"
[[ $(key Terminal) == false ]] || fail "Terminal is '$(key Terminal)'"
icon=$(key Icon)
[[ -f $dir/$icon.svg ]] || fail "Icon=$icon but there is no $icon.svg"

# GTK loads icons through gdk-pixbuf: the icon must render, down to menu size.
png=$(mktemp --suffix=.png)
trap 'rm -f "$png"' EXIT
gdk-pixbuf-thumbnailer -s 16 "$dir/$icon.svg" "$png"
[[ $(head -c 8 "$png" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] ||
    fail "$icon.svg did not render"

# One licence for the program wherever it is stated: the metainfo (SPDX), the package's copyright
# file, and the LICENSE text at the top of the source.
licence=$(sed -n 's|.*<project_license>\(.*\)</project_license>.*|\1|p' "$metainfo")
[[ $licence == GPL-3.0-or-later ]] || fail "metainfo project_license is '$licence'"
copyright_licence=$(awk '/^Files: \*$/ { f = 1 } f && /^License:/ { print $2; exit }' "$dir/debian/copyright")
[[ $copyright_licence == "$licence" ]] ||
    fail "debian/copyright licenses 'Files: *' as '$copyright_licence', the metainfo as '$licence'"
if ! grep -q "GNU GENERAL PUBLIC LICENSE" "$dir/../LICENSE" ||
    ! grep -q "Version 3, 29 June 2007" "$dir/../LICENSE"; then
    fail "LICENSE is not the GPL version 3"
fi

# Every package the page can bundle (the run-time dependency tree of frontend/package.json) is
# named in the copyright file, with its licence.
frontend=$dir/../frontend
if [[ -d $frontend/node_modules ]]; then
    mapfile -t patterns < <(awk '/^Files:/ { sub(/^Files: */, ""); if ($0 != "") print; f = 1; next }
                                f && /^ / { sub(/^ +/, ""); print; next } { f = 0 }' "$dir/debian/copyright")
    while IFS= read -r pkg; do
        [[ $pkg == */node_modules/* ]] || continue
        # Type declarations alone (@types/react, csstype) never reach the bundle.
        [[ -n $(find "$pkg" -type f ! -name '*.d.ts' ! -name '*.js.flow' ! -name '*.json' ! -name '*.md' \
                    ! -name 'LICENSE*' -print -quit) ]] || continue
        path=frontend/node_modules/${pkg#*/frontend/node_modules/}/package.json
        named=0
        for pattern in "${patterns[@]}"; do
            # shellcheck disable=SC2053 # the pattern is a glob
            [[ $pattern != '*' && $path == $pattern ]] && { named=1; break; }
        done
        [[ $named -eq 1 ]] || fail "debian/copyright does not name ${path%/package.json}, which the page can bundle"
    done < <(cd "$frontend" && npm ls --omit=dev --all --parseable 2>/dev/null || true)
fi

# Software centres show the newest release: it is the version being packaged.
newest=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$metainfo" | head -n1)
[[ $newest == "$version" ]] ||
    fail "newest release in the metainfo is '$newest', the project is $version: add a <release>"
echo "metadata OK"

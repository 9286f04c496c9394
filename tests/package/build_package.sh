#!/usr/bin/env bash
# Builds the Debian package from the build tree with cpack, into OUT_DIR, and checks what it holds:
# exactly the expected files with their modes, the control fields, a dependency for every shared
# library the binaries link, and desktop metadata that validates as installed.
#
# build_package.sh BUILD_DIR OUT_DIR VERSION PATH:MODE...
set -euo pipefail
build=$1 out=$2 version=$3
shift 3
expected=("$@")

fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$out"
mkdir -p "$out"
(cd "$build" && cpack --config CPackConfig.cmake -G DEB -B "$out")
arch=$(dpkg --print-architecture)
deb=$out/vantelio_${version}_${arch}.deb
[[ -f $deb ]] || fail "cpack did not produce $(basename "$deb"): $(ls "$out")"

# Every file at its path with its mode, owned by root, and nothing else (directories aside).
tree=$out/tree
dpkg-deb -x "$deb" "$tree"
want=$(printf '%s\n' "${expected[@]}" | sort)
have=$(find "$tree" ! -type d -printf '/%P:%m\n' | sort)
if [[ $have != "$want" ]]; then
    diff <(echo "$want") <(echo "$have") >&2 || true
    fail "package contents differ from the expected files ('<' expected, '>' packaged)"
fi
not_root=$(dpkg-deb --fsys-tarfile "$deb" | tar -tvf - | awk '$2 != "root/root"')
[[ -z $not_root ]] || fail "entries not owned by root: $not_root"

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == vantelio ]] || fail "Package is '$(field Package)'"
[[ $(field Version) == "$version" ]] || fail "Version is '$(field Version)'"
[[ $(field Architecture) == "$arch" ]] || fail "Architecture is '$(field Architecture)'"
[[ -n $(field Maintainer) && -n $(field Description) ]] || fail "no Maintainer or Description"

# Depends, one alternative group per element, versions dropped.
IFS=, read -ra groups <<<"$(field Depends)"
groups=("${groups[@]# }")
groups=("${groups[@]// (*)/}")
depends() {
    local g
    for g in "${groups[@]}"; do
        [[ $g == "$1" ]] && return 0
    done
    return 1
}
for want_dep in "pkexec | policykit-1" util-linux dosfstools libwim15; do
    depends "$want_dep" || fail "Depends lacks '$want_dep': $(field Depends)"
done

# The system fonts the page draws Arabic and Chinese with, which its own face lacks.
for font in fonts-noto-core fonts-noto-cjk; do
    [[ ", $(field Recommends), " == *", $font, "* ]] || fail "Recommends lacks $font: $(field Recommends)"
done

# Each shared library a packaged binary links must come from a package that Depends names.
for bin in "$tree"/usr/local/bin/*; do
    for lib in $(objdump -p "$bin" | awk '$1 == "NEEDED" { print $2 }'); do
        path=$(ldconfig -p | awk -v l="$lib" '$1 == l && !done { print $NF; done = 1 }')
        [[ -n $path ]] || fail "$(basename "$bin") links $lib, which is not on this system"
        owner=$(dpkg -S "$(realpath "$path")" 2>/dev/null | head -n1 | cut -d: -f1) ||
            owner=$(dpkg -S "$path" | head -n1 | cut -d: -f1)
        depends "$owner" || fail "$(basename "$bin") links $lib from $owner, not in Depends"
    done
done

# pkexec maps the helper to our polkit action by its path: the one the package installs it at.
for policy in "$tree"/usr/share/polkit-1/actions/*.policy; do
    exec_path=$(sed -n 's|.*<annotate key="org.freedesktop.policykit.exec.path">\(.*\)</annotate>.*|\1|p' "$policy")
    [[ $exec_path == /usr/local/bin/vantelio-helper ]] ||
        fail "$(basename "$policy") names '$exec_path', the package installs /usr/local/bin/vantelio-helper"
done

# The desktop entry and the metainfo as they lie in the installed tree: the launchable must
# name an installed desktop file, and the entry's icon must be in the hicolor theme.
appstreamcli validate-tree --no-net "$tree"
icon=$(sed -n 's/^Icon=//p' "$tree"/usr/share/applications/*.desktop)
[[ -f $tree/usr/share/icons/hicolor/scalable/apps/$icon.svg ]] || fail "icon $icon is not installed"
echo "package OK: $deb"

#!/usr/bin/env bash
# Installs the built package into this machine with apt, as a user would, checks every file at its
# path, validates the installed desktop entry and metainfo, starts Vantelio the way a desktop
# starts it (the entry's Exec through the default PATH) under Xvfb and waits for its window, then
# removes the package and checks that none of its files are left.
#
# Other tests put their own vantelio-helper and polkit action at the same paths. They hold the
# same CTest resource lock as this test, so they never run meanwhile; whatever they (or a person)
# left at a path the package owns is saved before the install and put back after the removal.
# The saved copies live in a state folder that outlasts a killed run: the next run finds it,
# removes the package that run installed and restores the files first.
#
# install_package.sh DEB_DIR WITH_XVFB PATH...
set -euo pipefail
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

# Run by with-xvfb on its display: start the entry's command as a desktop would, wait for the
# window, check that it belongs to the installed binary and shows the page (a screenshot goes to
# SHOT), then close it. install_package.sh --launch DESKTOP_FILE SHOT
if [[ ${1:-} == --launch ]]; then
    exec_line=$(sed -n 's/^Exec=//p' "$2")
    [[ $exec_line =~ ^[a-z-]+$ ]] || fail "unexpected Exec line '$exec_line'"
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$exec_line" &
    pid=$!
    trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true' EXIT
    win=$(timeout 90 xdotool search --sync --onlyvisible --name '^Vantelio$' | head -n1) ||
        fail "no visible Vantelio window appeared"
    [[ $(xdotool getwindowpid "$win") == "$pid" ]] || fail "the window is not our process's"
    [[ $(readlink "/proc/$pid/exe") == /usr/local/bin/vantelio ]] ||
        fail "the started binary is $(readlink "/proc/$pid/exe")"
    # The page is compiled into the binary: the installed copy must render it on its own. A page
    # that failed to load leaves the window blank, a single colour.
    for ((i = 0; i < 60; i++)); do
        import -window "$win" "$3"
        colours=$(identify -format %k "$3")
        ((colours > 16)) && break
        kill -0 "$pid" || fail "vantelio exited after showing its window"
        sleep 1
    done
    ((colours > 16)) || fail "the window stayed blank: the page did not render (see $3)"
    kill -0 "$pid" || fail "vantelio exited after showing its window"
    echo "window $win shown by /usr/local/bin/vantelio (pid $pid), page rendered (see $3)"
    exit 0
fi

deb_dir=$1 with_xvfb=$2
shift 2
expected=("$@")

[[ $EUID -eq 0 ]] || skip "needs root to install the package into this machine"
for tool in apt-get dpkg xdotool import identify desktop-file-validate appstreamcli; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
debs=("$deb_dir"/vantelio_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "expected one package in $deb_dir"
deb=$(realpath "${debs[0]}")

state=/var/lib/vantelio-package-test
export DEBIAN_FRONTEND=noninteractive
apt_() { apt-get -q -y -o DPkg::Lock::Timeout=120 "$@"; }
installed() {
    local status
    status=$(dpkg-query -W -f='${db:Status-Status}' vantelio 2>/dev/null) || return 1
    [[ -n $status && $status != not-installed ]]
}

# Undo whatever this test changed: remove the package, put the saved files back.
restore() {
    set +e
    if installed; then apt_ purge vantelio >/dev/null || dpkg --purge vantelio; fi
    if [[ -d $state/saved ]]; then
        (cd "$state/saved" && find . ! -type d -print0) | while IFS= read -r -d '' f; do
            mkdir -p "$(dirname "/${f#./}")"
            cp -a "$state/saved/$f" "/${f#./}"
        done
    fi
    rm -rf "$state"
}

if [[ -d $state ]]; then
    echo "a previous run did not finish: undoing it"
    restore
fi
if installed; then
    skip "a vantelio package is already installed on this machine; not replacing it"
fi

mkdir -p "$state/saved"
trap restore EXIT
for path in "${expected[@]}"; do
    if [[ -e $path ]]; then
        mkdir -p "$state/saved$(dirname "$path")"
        cp -a "$path" "$state/saved$path"
        echo "saved $path, present before the install"
    fi
done

# The install, as the README tells it: apt fetches whatever Depends names and is missing.
apt_ install --no-install-recommends "$deb"
installed || fail "apt did not install vantelio"

for path in "${expected[@]}"; do
    [[ -f $path ]] || fail "$path is missing after the install"
    [[ $(dpkg -S "$path" 2>/dev/null) == "vantelio: $path" ]] || fail "$path does not belong to vantelio"
done
bad=$(dpkg --verify vantelio) || true
[[ -z $bad ]] || fail "installed files differ from the package: $bad"
owned=$(dpkg -L vantelio)

desktop=/usr/share/applications/org.vantelio.Vantelio.desktop
desktop-file-validate "$desktop"
appstreamcli validate --no-net /usr/share/metainfo/org.vantelio.Vantelio.metainfo.xml
icon=$(sed -n 's/^Icon=//p' "$desktop")
[[ -f /usr/share/icons/hicolor/scalable/apps/$icon.svg ]] || fail "the entry's icon $icon is not in hicolor"

"$with_xvfb" -s 1024x768 "$0" --launch "$desktop" "$deb_dir/installed-window.png"

apt_ purge vantelio
installed && fail "vantelio is still installed after the purge"
left=()
while IFS= read -r path; do
    [[ -e $path && ! -d $path ]] && left+=("$path")
done <<<"$owned"
[[ ${#left[@]} -eq 0 ]] || fail "left behind after the removal: ${left[*]}"
[[ -d /usr/local/bin ]] || fail "the removal took /usr/local/bin away"
echo "install, start and removal OK"

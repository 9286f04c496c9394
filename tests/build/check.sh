#!/usr/bin/env bash
# check.sh KIND SOURCE_DIR BUILD_DIR PAGE_DIST JOBS GENERATOR: configures BUILD_DIR from
# SOURCE_DIR as KIND, warnings as errors, and builds it with JOBS jobs (at low priority, beside
# the other tests). The page is embedded from PAGE_DIST, already built: npm is not run.
#
#   release       CMAKE_BUILD_TYPE=Release (-O3), as a user builds for speed; the benchmarks too.
#   distro-flags  what a Debian package is built with: build type None (as debhelper sets it) and
#                 DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags: CFLAGS and CXXFLAGS,
#                 each with CPPFLAGS (which CMake does not read), and LDFLAGS. Without their -g,
#                 which changes no diagnostic and costs a third of the build.
#
# Either builds what a packager builds: the program, the helper and the C++ tests. BUILD_DIR is
# kept, so that a second run compiles only what changed.
set -euo pipefail
(($# == 6)) || { echo "usage: check.sh KIND SOURCE_DIR BUILD_DIR PAGE_DIST JOBS GENERATOR"; exit 2; }
kind=$1 src=$2 dir=$3 page=$4 jobs=$5 generator=$6

# Given on every configure, so that flags from the environment or an earlier run never stay.
cflags= cxxflags= ldflags=
case $kind in
    release)
        args=(-DCMAKE_BUILD_TYPE=Release -DVANTELIO_BUILD_BENCHMARKS=ON)
        ;;
    distro-flags)
        command -v dpkg-buildflags >/dev/null || { echo "SKIP: dpkg-buildflags is not installed"; exit 77; }
        flags() {
            # From the source folder: its path is what -ffile-prefix-map maps.
            (cd "$src" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1")
        }
        without_g() { sed -e 's/\(^\| \)-g\( \|$\)/\1/' <<<"$1"; }
        cppflags=$(flags CPPFLAGS)
        cflags="$(without_g "$(flags CFLAGS)") $cppflags"
        cxxflags="$(without_g "$(flags CXXFLAGS)") $cppflags"
        ldflags=$(flags LDFLAGS)
        args=(-DCMAKE_BUILD_TYPE=None -DVANTELIO_BUILD_BENCHMARKS=OFF)
        ;;
    *)
        echo "check.sh: unknown kind $kind"
        exit 2
        ;;
esac
echo "$kind: ${args[*]}"
[[ -z $cxxflags ]] || printf '%s: CFLAGS=%s\n%s: CXXFLAGS=%s\n%s: LDFLAGS=%s\n' \
    "$kind" "$cflags" "$kind" "$cxxflags" "$kind" "$ldflags"

start=$(date +%s)
cmake -S "$src" -B "$dir" -G "$generator" "${args[@]}" \
    -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
    -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" \
    -DVANTELIO_WERROR=ON -DVANTELIO_PAGE_DIST="$page" -DBUILD_TESTING=ON \
    -DVANTELIO_BUILD_CHECKS=OFF >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; echo "0 passed, 1 failed ($kind: configure failed)"; exit 1; }
if ! nice -n 10 cmake --build "$dir" -j"$jobs"; then
    echo "0 passed, 1 failed ($kind: the build failed; the first error is above)"
    exit 1
fi
echo "1 passed, 0 failed ($kind: built with warnings as errors in $(($(date +%s) - start)) s, $jobs jobs)"

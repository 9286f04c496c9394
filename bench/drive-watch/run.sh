#!/usr/bin/env bash
# run.sh RUNS VANTELIO: see README.md.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib.sh"
(($# == 2)) || die "usage: run.sh RUNS VANTELIO"
runs=$1
vantelio=$2
[[ $runs =~ ^[1-9][0-9]*$ ]] || die "RUNS must be a positive number, not \"$runs\""
[[ -x $vantelio ]] || die "no vantelio binary at $vantelio"
shots=$(mktemp -d)
trap 'rm -rf "$shots"' EXIT
event=() refresh=()
for i in $(seq "$runs"); do
    # A run that fails (or skips) stops the benchmark with the window test's own words.
    status=0
    out=$("$here/../../tests/shell/drives_follow.sh" "$vantelio" "$shots" 2>&1) || status=$?
    e=$(sed -n 's/^event to listing: \([0-9]*\) ms$/\1/p' <<<"$out")
    r=$(sed -n 's/^refresh to listing: \([0-9]*\) ms$/\1/p' <<<"$out")
    ((status == 0)) || { tail -n 20 <<<"$out" >&2; die "run $i: the window test ended with status $status"; }
    [[ -n $e && -n $r ]] || { tail -n 20 <<<"$out" >&2; die "run $i: the window test measured nothing"; }
    echo "run $i: event to listing $e ms, refresh to listing $r ms"
    event+=("$e") refresh+=("$r")
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
me=$(median "${event[@]}") mr=$(median "${refresh[@]}")
echo "medians over ${#event[@]} runs: event to listing $me ms, refresh to listing $mr ms," \
    "ratio $(awk -v a="$me" -v b="$mr" 'BEGIN { printf "%.2fx", a / b }')"

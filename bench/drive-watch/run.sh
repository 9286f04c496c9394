#!/usr/bin/env bash
# run.sh RUNS VANTELIO: see README.md.
set -euo pipefail
runs=$1
vantelio=$2
here=$(cd "$(dirname "$0")" && pwd)
shots=$(mktemp -d)
trap 'rm -rf "$shots"' EXIT
event=() refresh=()
for i in $(seq "$runs"); do
    out=$("$here/../../tests/shell/drives_follow.sh" "$vantelio" "$shots" 2>/dev/null || true)
    e=$(sed -n 's/^event to listing: \([0-9]*\) ms$/\1/p' <<<"$out")
    r=$(sed -n 's/^refresh to listing: \([0-9]*\) ms$/\1/p' <<<"$out")
    [[ -n $e && -n $r ]] || { echo "run $i: no measurement"; continue; }
    echo "run $i: event to listing $e ms, refresh to listing $r ms"
    event+=("$e") refresh+=("$r")
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
[[ ${#event[@]} -gt 0 ]] || { echo "no measurements"; exit 1; }
me=$(median "${event[@]}") mr=$(median "${refresh[@]}")
echo "medians over ${#event[@]} runs: event to listing $me ms, refresh to listing $mr ms," \
    "ratio $(awk -v a="$me" -v b="$mr" 'BEGIN { printf "%.2fx", a / b }')"

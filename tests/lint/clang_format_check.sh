#!/usr/bin/env bash
# Every C++ source and header of ours (outside build trees and node_modules) is formatted with
# the repository's .clang-format. Its InsertBraces needs clang-format 15 or later (Debian 12's plain
# clang-format is 14), so the newest versioned one installed is used.
set -euo pipefail
root=$1
cd "$root"
mapfile -d '' files < <(find . \( -path './build*' -o -path ./frontend/node_modules -o -path ./.git \) \
    -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
formatter=""
for candidate in clang-format-19 clang-format-18 clang-format-17 clang-format-16 clang-format-15 clang-format; do
    command -v "$candidate" >/dev/null || continue
    major=$("$candidate" --version | sed -n 's/.*version \([0-9]*\).*/\1/p')
    if [[ -n $major && $major -ge 15 ]]; then formatter=$candidate; break; fi
done
if [[ -z $formatter ]]; then
    echo "no clang-format 15 or later (scripts/setup --test installs clang-format-16)" >&2
    exit 1
fi
echo "checking ${#files[@]} files with $formatter"
"$formatter" --dry-run --Werror "${files[@]}"

#!/usr/bin/env bash
# Every C++ source and header of ours (outside build trees and node_modules) is formatted with
# the repository's .clang-format.
set -euo pipefail
root=$1
cd "$root"
mapfile -d '' files < <(find . \( -path './build*' -o -path ./frontend/node_modules -o -path ./.git \) \
    -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
echo "checking ${#files[@]} files"
clang-format --dry-run --Werror "${files[@]}"

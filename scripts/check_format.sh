#!/usr/bin/env bash
# Checks that every tracked C++ source and header (*.cpp, *.h) reads as clang-format writes it
# with the repository's .clang-format. Changes nothing: prints one line per file that differs and
# exits 1 when there is any, 0 when there is none. `make format` rewrites the files.
#
# Usage: scripts/check_format.sh [ROOT]   (ROOT, a git work tree, defaults to this repository)
set -euo pipefail

root="${1:-$(dirname "$0")/..}"
cd "$root"

if ! command -v clang-format >/dev/null; then
    echo "check_format.sh: clang-format is missing; run 'make deps' first" >&2
    exit 2
fi

# Tracked files only: build trees and scratch files are not ours to judge. A tracked file deleted
# in the work tree has nothing to check.
files=()
while IFS= read -r -d '' file; do
    [[ -f "$file" ]] && files+=("$file")
done < <(git ls-files -z -- '*.cpp' '*.h')
[[ ${#files[@]} -eq 0 ]] && exit 0

# clang-format names each place it would change as "FILE:LINE:COLUMN: error: ..."; one line per
# file is enough to act on. Its other complaints (an unreadable .clang-format) are shown whole.
status=0
report="$(clang-format --dry-run -Werror "${files[@]}" 2>&1)" || status=$?
[[ $status -eq 0 ]] && exit 0
faults="$(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: .*\[-Wclang-format-violations\]$/\1/p' \
    <<<"$report" | LC_ALL=C sort -u)"
if [[ -z "$faults" ]]; then
    echo "check_format.sh: clang-format failed:" >&2
    printf '%s\n' "$report" >&2
    exit 2
fi
while IFS= read -r file; do
    echo "$file: not as clang-format writes it (make format)"
done <<<"$faults"
exit 1

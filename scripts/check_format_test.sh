#!/usr/bin/env bash
# Test of check_format.sh on a throwaway git work tree with the repository's .clang-format: a
# tree whose tracked sources are formatted passes silently; one tracked source and one tracked
# header out of format are each named once, and nothing else is (untracked files, files of other
# kinds, a tracked file deleted from the work tree); formatting them makes the tree pass again.
#
# Usage: scripts/check_format_test.sh [path/to/check_format.sh]
set -euo pipefail

check="$(cd "$(dirname "${1:-$0}")" && pwd)/$(basename "${1:-check_format.sh}")"
style="$(cd "$(dirname "$0")/.." && pwd)/.clang-format"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# expect NAME STATUS EXPECTED-LINE...: the check on the tree, its status and its lines.
expect() {
    local name=$1 status=$2 actual=0
    shift 2
    bash "$check" "$tree" >"$work/out" 2>"$work/err" || actual=$?
    [[ $actual -eq $status ]] || fail "$name: status $actual, expected $status"
    [[ ! -s "$work/err" ]] || fail "$name: wrote to standard error: $(cat "$work/err")"
    if [[ $# -eq 0 ]]; then : >"$work/expected"; else printf '%s\n' "$@" >"$work/expected"; fi
    if ! diff "$work/expected" "$work/out" >"$work/diff"; then
        fail "$name: output differs (< expected, > got):"
        cat "$work/diff"
    fi
}

tree="$work/tree"
mkdir -p "$tree/lib"
cp "$style" "$tree/.clang-format"
printf '%s\n' '#pragma once' '' 'int answer();' >"$tree/lib/answer.h"
printf '%s\n' '#include "lib/answer.h"' '' 'int answer() {' '    return 42;' '}' >"$tree/lib/answer.cpp"
printf '%s\n' 'int  gone;' >"$tree/lib/gone.cpp"
printf '%s\n' 'int  notes ;' >"$tree/lib/notes.txt"
git -C "$tree" init -q
git -C "$tree" add .
rm "$tree/lib/gone.cpp"
printf '%s\n' 'int  scratch ;' >"$tree/lib/scratch.cpp"

expect "formatted tree" 0

# One fault in a tracked source, two in a tracked header (named once), in a file with a space.
printf '%s\n' '#include "lib/answer.h"' '' 'int answer() {return 42;}' >"$tree/lib/answer.cpp"
printf '%s\n' '#pragma once' '' 'int  answer();' 'int  other();' >"$tree/lib/other header.h"
git -C "$tree" add "lib/other header.h"
expect "two files out of format" 1 \
    "lib/answer.cpp: not as clang-format writes it (make format)" \
    "lib/other header.h: not as clang-format writes it (make format)"

clang-format -i "$tree/lib/answer.cpp" "$tree/lib/other header.h"
expect "formatted again" 0

if [[ $failures -ne 0 ]]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "check_format.sh: all cases pass"

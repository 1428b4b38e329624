#!/usr/bin/env bash
# Runs every benchmark of the release build.
set -euo pipefail
cd "$(dirname "$0")/.."
shopt -s nullglob
benches=(build/release/bench/lumivar-bench-*)
if [[ ${#benches[@]} -eq 0 ]]; then
    echo "No benchmarks are built yet."
    exit 0
fi
for b in "${benches[@]}"; do
    echo "== $(basename "$b")"
    "$b"
done

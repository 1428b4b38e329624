#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer) and runs each
# for FUZZ_SECONDS (default 60), starting from a copy of its seed corpus in fuzz/corpus.
# Prints executions and coverage per target. Crash inputs land in build/fuzz/crashes/<target>/;
# a crash fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
jobs=${JOBS:-$(nproc)}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzzers -j "$jobs"
shopt -s nullglob
status=0
printf '%-24s %12s %10s %10s %8s\n' target executions exec/s coverage result
for bin in build/fuzz/fuzz/fuzz-*; do
    [[ "$bin" == *fuzz-replay-* ]] && continue
    name=${bin##*/fuzz-}
    work=build/fuzz/run/$name
    crashes=build/fuzz/crashes/$name
    rm -rf "$work"
    mkdir -p "$work" "$crashes"
    if [[ -d fuzz/corpus/$name ]]; then
        cp -r "fuzz/corpus/$name/." "$work/"
    fi
    log=build/fuzz/$name.log
    result=clean
    if ! "$bin" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$crashes/" \
        -rss_limit_mb=2048 -timeout=10 "$work" >"$log" 2>&1; then
        result=CRASH
        status=1
    fi
    execs=$(grep -m1 'stat::number_of_executed_units' "$log" | awk '{print $2}')
    rate=$(grep -m1 'stat::average_exec_per_sec' "$log" | awk '{print $2}')
    cov=$(grep -E '^#[0-9]+' "$log" | grep -o 'cov: [0-9]*' | tail -1 | awk '{print $2}')
    printf '%-24s %12s %10s %10s %8s\n' "$name" "${execs:-?}" "${rate:-?}" "${cov:-?}" "$result"
    if [[ $result == CRASH ]]; then
        tail -40 "$log"
    fi
done
exit $status

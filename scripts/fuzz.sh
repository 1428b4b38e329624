#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer) and runs each
# for FUZZ_SECONDS (default 60), starting from a copy of its seed corpus in fuzz/corpus; the
# targets run side by side, at most JOBS at once. Prints one table row per target: executions,
# executions per second, coverage (edges), corpus size and the result. Crash inputs land in
# build/fuzz/crashes/<target>/ and the target's log in build/fuzz/<target>.log; any crash, leak
# or timeout fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
jobs=${JOBS:-$(nproc)}
mkdir -p build
if ! { cmake --preset fuzz && cmake --build --preset fuzz --target fuzzers -j "$jobs"; } \
    >build/fuzz-build.log 2>&1; then
    tail -40 build/fuzz-build.log
    echo "fuzz: build failed (build/fuzz-build.log)" >&2
    exit 1
fi
shopt -s nullglob

run_target() {
    local bin=$1 name=$2
    local work=build/fuzz/run/$name crashes=build/fuzz/crashes/$name log=build/fuzz/$name.log
    rm -rf "$work"
    mkdir -p "$work" "$crashes"
    if [[ -d fuzz/corpus/$name ]]; then
        cp -r "fuzz/corpus/$name/." "$work/"
    fi
    if "$bin" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$crashes/" \
        -rss_limit_mb=2048 -timeout=10 "$work" >"$log" 2>&1; then
        echo clean >"build/fuzz/$name.result"
    else
        echo CRASH >"build/fuzz/$name.result"
    fi
}

names=()
for bin in build/fuzz/fuzz/fuzz-*; do
    [[ "$bin" == *fuzz-replay-* ]] && continue
    name=${bin##*/fuzz-}
    names+=("$name")
    rm -f "build/fuzz/$name.result"
    while (($(jobs -rp | wc -l) >= jobs)); do
        wait -n || true
    done
    run_target "$bin" "$name" &
done
wait

status=0
printf '%-20s %12s %8s %10s %8s %8s\n' target executions exec/s coverage corpus result
for name in "${names[@]}"; do
    log=build/fuzz/$name.log
    result=$(cat "build/fuzz/$name.result" 2>/dev/null || echo CRASH)
    execs=$(grep -m1 'stat::number_of_executed_units' "$log" | awk '{print $2}' || true)
    rate=$(grep -m1 'stat::average_exec_per_sec' "$log" | awk '{print $2}' || true)
    last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
    cov=$(grep -o 'cov: [0-9]*' <<<"$last" | awk '{print $2}' || true)
    corpus=$(grep -o 'corp: [0-9]*' <<<"$last" | awk '{print $2}' || true)
    printf '%-20s %12s %8s %10s %8s %8s\n' "$name" "${execs:-?}" "${rate:-?}" "${cov:-?}" \
        "${corpus:-?}" "$result"
    [[ $result == clean ]] || status=1
done
for name in "${names[@]}"; do
    if [[ $(cat "build/fuzz/$name.result" 2>/dev/null) != clean ]]; then
        echo
        echo "== $name: build/fuzz/$name.log, inputs in build/fuzz/crashes/$name/"
        grep -E 'ERROR|SUMMARY|Test unit written|==[0-9]+==' "build/fuzz/$name.log" | head -20
    fi
done
exit $status

#!/usr/bin/env bash
# Runs every benchmark of the release build. Each answers --help (what it measures, its rows
# and settings); --rows NAME runs only the rows whose name holds NAME, e.g.
#   build/release/bench/lumivar-bench-serve --rows 4K30
#   LUMIVAR_SOAK_SECONDS  length of lumivar-bench-host's measured 4K 60 fps run (default 600)
#   LUMIVAR_BENCH_FRAMES  frames per size in lumivar-bench-framepath (default 1000)
#   LUMIVAR_SERVE_BENCH_SECONDS  measured seconds per row of lumivar-bench-serve (default 5); it
#                         starts its own D-Bus bus, PipeWire and WirePlumber
#   LUMIVAR_WEB_PHONE_BENCH_SECONDS  measured seconds per row of lumivar-bench-web-phone
#                         (default 5), LUMIVAR_WEB_PHONE_BENCH_ROUNDS its rows per path (default 3);
#                         it starts its own D-Bus bus, PipeWire and WirePlumber too
#   LUMIVAR_PREVIEW_BENCH_SECONDS  seconds per row of lumivar-bench-preview (default 4)
#   LUMIVAR_PREVIEW_MINUTES  length of its memory run (default here 10; its own default is 1);
#                         without a display it runs under its own Xvfb (xvfb-run)
set -euo pipefail
cd "$(dirname "$0")/.."
shopt -s nullglob
benches=(build/release/bench/lumivar-bench-*)
if [[ ${#benches[@]} -eq 0 ]]; then
    echo "No benchmarks are built yet."
    exit 0
fi
export LUMIVAR_SOAK_SECONDS="${LUMIVAR_SOAK_SECONDS:-600}"
if [[ -n "${LUMIVAR_BENCH_FRAMES:-}" ]]; then
    export LUMIVAR_BENCH_FRAMES
fi
if [[ -n "${LUMIVAR_SERVE_BENCH_SECONDS:-}" ]]; then
    export LUMIVAR_SERVE_BENCH_SECONDS
fi
status=0
for b in "${benches[@]}"; do
    echo "== $(basename "$b")"
    runner=()
    arguments=()
    if [[ "$(basename "$b")" == lumivar-bench-preview ]]; then
        arguments=(--minutes "${LUMIVAR_PREVIEW_MINUTES:-10}")
        if [[ -z "${DISPLAY:-}" ]] && command -v xvfb-run >/dev/null; then
            runner=(xvfb-run -a -s "-screen 0 1920x1080x24")
        fi
    fi
    "${runner[@]}" "$b" "${arguments[@]}" || { echo "$(basename "$b") failed with status $?"; status=1; }
done
exit "$status"

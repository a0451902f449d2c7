#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a short while over its seed corpus.
# FUZZ_SECONDS sets the time per target (default 20).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-20}
build_dir=${FUZZ_BUILD_DIR:-build-fuzz}
# The fuzzing build has neither tests nor benchmarks.
CC=clang CXX=clang++ cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DINKCALC_FUZZ=ON >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen
for target in "$build_dir"/fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    work=$(mktemp -d)
    echo "== $name: ${seconds}s"
    status=0
    "$target" -max_total_time="$seconds" -rss_limit_mb=4096 -timeout=10 -print_final_stats=1 -artifact_prefix="$work/" \
        "$work" "fuzz/corpus/${name#fuzz_}" >"$work.log" 2>&1 || status=$?
    grep -E "^stat::(number_of_executed_units|new_units_added)|ERROR|SUMMARY" "$work.log" || true
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work.log")
    if [ "$status" -ne 0 ]; then
        tail -40 "$work.log"
        mkdir -p fuzz/findings && cp "$work"/crash-* "$work"/timeout-* "$work"/oom-* fuzz/findings/ 2>/dev/null || true
    fi
    rm -f "$work.log"
    rm -rf "$work"
    if [ "$status" -ne 0 ]; then
        echo "$name failed" >&2
        exit 1
    fi
    echo "fuzz: $name passed: ${runs:-?} inputs in ${seconds} s, no crash, leak or timeout"
done

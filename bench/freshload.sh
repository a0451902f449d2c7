#!/usr/bin/env bash
# Loads each layer of bench_freshload in fresh processes, ROUNDS times (default 5), with the page
# cache of the file warm and the process's memory cold. Usage: bench/freshload.sh BUILD_DIR
set -euo pipefail
build=${1:-build}
rounds=${ROUNDS:-5}
dir=${INKCALC_BENCH_DIR:-$(mktemp -d)}
program="$build/bench/bench_freshload"
export QT_QPA_PLATFORM=offscreen
[ -f "$dir/layer.jpg" ] || "$program" make "$dir"
for file in "$dir/layer.jpg" "$dir/layer.png"; do
    cat "$file" >/dev/null
    for round in $(seq "$rounds"); do
        "$program" load "$file"
    done
done

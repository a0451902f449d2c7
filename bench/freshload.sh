#!/usr/bin/env bash
# Loads and measures the JPEG and PNG layers of bench_freshload in fresh processes, ROUNDS times
# (default 5), with the page cache of the file warm and the process's memory cold (bench/vips.sh
# does the same for every layer, beside libvips). Usage: bench/freshload.sh BUILD_DIR
set -euo pipefail
build=${1:-build}
rounds=${ROUNDS:-5}
dir=${INKCALC_BENCH_DIR:-$(mktemp -d)}
program="$build/bench/bench_freshload"
export QT_QPA_PLATFORM=offscreen
if [ ! -f "$dir/layer.jpg" ] || [ ! -f "$dir/layer.png" ]; then
    "$program" make "$dir" layer.jpg layer.png
fi
for file in "$dir/layer.jpg" "$dir/layer.png"; do
    cat "$file" >/dev/null
    for _ in $(seq "$rounds"); do
        "$program" load "$file"
    done
done

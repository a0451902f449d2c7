#!/usr/bin/env bash
# Sets everything up, builds and runs every test: the suite, the suite again under
# AddressSanitizer and UndefinedBehaviorSanitizer, and short fuzzing runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export QT_QPA_PLATFORM=offscreen

bash scripts/build.sh
ctest --test-dir build --output-on-failure -j"$(nproc)" | tee build/ctest.log

echo "== the suite under AddressSanitizer (leaks included) and UndefinedBehaviorSanitizer"
BUILD_DIR=build-asan bash scripts/build.sh -DINKCALC_SANITIZE=ON -DINKCALC_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j"$(nproc)" -E "_e2e"

echo "== fuzzing"
bash scripts/fuzz.sh

echo "== the suite"
tail -n 3 build/ctest.log

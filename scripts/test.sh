#!/usr/bin/env bash
# Sets everything up, builds and runs every test: the suite, the suite again under
# AddressSanitizer and UndefinedBehaviorSanitizer, and short fuzzing runs. Ends with the result
# line of each stage.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --test
export QT_QPA_PLATFORM=offscreen
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

echo "== the suite"
bash scripts/build.sh -DBUILD_TESTING=ON -DINKCALC_BENCH=ON
# A package the build uses that no set-up step installs would fail on a fresh machine.
bash scripts/check-deps.sh build
ctest --test-dir build --output-on-failure -j"$(nproc)" | tee "$logs/suite.log"

echo "== the suite under AddressSanitizer (leaks included) and UndefinedBehaviorSanitizer"
BUILD_DIR=build-asan bash scripts/build.sh -DINKCALC_SANITIZE=ON -DINKCALC_BENCH=OFF \
    -DBUILD_TESTING=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j"$(nproc)" -E "_e2e" | tee "$logs/asan.log"

echo "== fuzzing"
bash scripts/fuzz.sh | tee "$logs/fuzz.log"

echo "== results"
echo "suite: $(grep -m1 'tests passed' "$logs/suite.log")"
echo "suite under ASan/UBSan: $(grep -m1 'tests passed' "$logs/asan.log")"
grep '^fuzz: ' "$logs/fuzz.log"

#!/usr/bin/env bash
# Sets up what building and running need, builds the program (without tests and benchmarks) and
# starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh -DBUILD_TESTING=OFF -DINKCALC_BENCH=OFF
exec build/app/inkcalc

#!/usr/bin/env bash
# Configures and builds into build/ (or the directory given as $BUILD_DIR); arguments go to the
# configuring cmake, e.g. -DBUILD_TESTING=OFF.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"

#!/usr/bin/env bash
# Configures and builds every module (Linux MATLAB ABI and Octave), the tests
# and the benchmarks into build/ (or $SEG_BUILD_DIR).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${SEG_BUILD_DIR:-$root/build}"
jobs="${SEG_JOBS:-$(nproc)}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build "$build" -j "$jobs"

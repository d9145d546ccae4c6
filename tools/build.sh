#!/usr/bin/env bash
# Configures and builds into build/ (or $SEG_BUILD_DIR): every module (Linux
# MATLAB ABI, and Octave when its development files are installed), and the
# tests and benchmarks whose packages are installed. Arguments go to cmake,
# e.g. -DSEG_BUILD_TESTS=OFF.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${SEG_BUILD_DIR:-$root/build}"
jobs="${SEG_JOBS:-$(nproc)}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build "$build" -j "$jobs"

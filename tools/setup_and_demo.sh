#!/usr/bin/env bash
# The main job: installs what the demo needs when it is missing, builds the
# modules (no tests, no benchmarks), then runs the demo (demo/run_demo.sh):
#   tools/setup_and_demo.sh [-k K] [-o OUTDIR] [IMAGE|FOLDER ...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${SEG_BUILD_DIR:-$root/build}"

bash "$root/tools/install_deps.sh" demo
SEG_BUILD_DIR="$build" bash "$root/tools/build.sh" -DSEG_BUILD_TESTS=OFF -DSEG_BUILD_BENCH=OFF
bash "$root/demo/run_demo.sh" -m "$build/modules" "$@"

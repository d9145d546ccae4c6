#!/usr/bin/env bash
# segmentImage called from Octave (default engine) against OpenCV SLIC and
# SEEDS, interleaved image by image in one run:
#   bash bench/pipeline/compare_with_octave.sh [BUILD_DIR] [ROUNDS]
# BUILD_DIR defaults to build/ (or $SEG_BUILD_DIR); it must hold the modules
# and bench/pipeline/pipeline_eval_tool.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-${SEG_BUILD_DIR:-$root/build}}" && pwd)"
rounds="${2:-3}"
tool="$build/bench/pipeline/pipeline_eval_tool"
if [[ ! -x "$tool" ]]; then
  echo "compare_with_octave.sh: $tool is missing (build with OpenCV's contrib modules installed)" >&2
  exit 1
fi
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || { echo "compare_with_octave.sh: ROUNDS must be a positive whole number" >&2; exit 2; }
cd "$root"
# Paths reach Octave through the environment, never inside the code it runs.
SEG_EVAL_MODULES="$build/modules" SEG_EVAL_TOOL="$tool" exec octave-cli --no-gui --norc --quiet --no-history --eval \
  "addpath(getenv('SEG_EVAL_MODULES'), 'toolbox', 'bench/pipeline'); timeSegmentImage(getenv('SEG_EVAL_TOOL'), [], $rounds);"

#!/usr/bin/env bash
# The main job: installs what is missing, builds every module, then runs the
# segmentation demo on the image shipped with the project (or on the image
# files given as arguments), writing its results to out/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${SEG_BUILD_DIR:-$root/build}"

bash "$root/tools/install_deps.sh"
bash "$root/tools/build.sh"
bash "$root/demo/run_demo.sh" "$build/modules" "$@"

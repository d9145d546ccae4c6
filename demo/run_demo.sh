#!/usr/bin/env bash
# Runs the demos with the built modules: segments the given image files (or
# the project's demo/demo.png) and a short synthetic sequence, writing the
# label maps and boundary pictures to out/.
#   demo/run_demo.sh MODULES_DIR [IMAGE ...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
modules="$(cd "${1:?usage: run_demo.sh MODULES_DIR [IMAGE ...]}" && pwd)"
shift
images=("$@")
if [[ ${#images[@]} -eq 0 ]]; then
  images=("$root/demo/demo.png")
fi
list=""
for image in "${images[@]}"; do
  path="$(cd "$(dirname "$image")" && pwd)/$(basename "$image")"
  list+="'${path//\'/\'\'}', "
done
octave-cli --no-gui --norc --quiet --no-history --eval "
  addpath('$modules'); addpath('$root/toolbox'); addpath('$root/demo');
  images = {${list%, }};
  for k = 1:numel(images)
    segmentDemo(images{k}, '$root/out');
  end
  sequenceDemo('$root/out');"

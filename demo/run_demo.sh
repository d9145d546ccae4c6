#!/usr/bin/env bash
# Runs the demo with built modules under Octave.
#   demo/run_demo.sh [-m MODULES] [-k K] [-o OUTDIR] [-s] [IMAGE|FOLDER ...]
# Without images it segments the project's demo/demo.png and a short
# synthetic sequence; with images (or folders of them) it segments those,
# and the sequence too with -s. For every image NAME it writes, into OUTDIR
# (default out/): NAME_boundaries.png, NAME_meancolour.png, NAME_labels.png
# and NAME_labels.mat; the sequence gives sequence.gif.
#   -m MODULES  folder of the built modules (default build/modules)
#   -k K        about how many regions per image (default 400)
#   -o OUTDIR   where the results go (default out/)
#   -s          also the sequence demo when images are given
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
usage() { sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

modules="$root/build/modules"
K=400
out="$root/out"
sequence=0
while getopts "m:k:o:sh" opt; do
  case "$opt" in
    m) modules="$OPTARG" ;;
    k) K="$OPTARG" ;;
    o) out="$OPTARG" ;;
    s) sequence=1 ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))

if ! [[ "$K" =~ ^[0-9]+$ ]] || (( 10#$K < 1 )); then
  echo "run_demo: K must be a whole number of 1 or more, not '$K'" >&2
  exit 2
fi
if ! compgen -G "$modules/*.mex" >/dev/null; then
  echo "run_demo: no Octave modules in $modules (build them with: bash tools/build.sh)" >&2
  exit 1
fi

images=()
if [[ $# -eq 0 ]]; then
  images=("$root/demo/demo.png")
  sequence=1
fi
shopt -s nullglob nocaseglob
for arg in "$@"; do
  if [[ -d "$arg" ]]; then
    found=("${arg%/}"/*.{png,jpg,jpeg,tif,tiff,bmp,gif})
    if [[ ${#found[@]} -eq 0 ]]; then
      echo "run_demo: no PNG, JPEG, TIFF, BMP or GIF images in folder $arg" >&2
      exit 1
    fi
    images+=("${found[@]}")
  elif [[ -f "$arg" ]]; then
    images+=("$arg")
  else
    echo "run_demo: no such image file or folder: $arg" >&2
    exit 1
  fi
done
shopt -u nullglob nocaseglob

# Paths reach Octave through the environment, never as code: any file name
# is safe. One image per line.
SEG_DEMO_ROOT="$root"
SEG_DEMO_MODULES="$(cd "$modules" && pwd)"
SEG_DEMO_OUT="$out"
SEG_DEMO_K="$((10#$K))"
SEG_DEMO_SEQUENCE="$sequence"
SEG_DEMO_IMAGES="$(printf '%s\n' "${images[@]}")"
export SEG_DEMO_ROOT SEG_DEMO_MODULES SEG_DEMO_OUT SEG_DEMO_K SEG_DEMO_SEQUENCE SEG_DEMO_IMAGES
mkdir -p "$out"

# --no-history: Octave would otherwise try to save a history file at exit
# and report an error on an account that has never run it.
octave-cli --no-gui --norc --quiet --no-history --eval "
  root = getenv('SEG_DEMO_ROOT');
  addpath(getenv('SEG_DEMO_MODULES'), fullfile(root, 'toolbox'), fullfile(root, 'demo'));
  runDemo(strsplit(getenv('SEG_DEMO_IMAGES'), char(10)), getenv('SEG_DEMO_OUT'), ...
          str2double(getenv('SEG_DEMO_K')), strcmp(getenv('SEG_DEMO_SEQUENCE'), '1'));"

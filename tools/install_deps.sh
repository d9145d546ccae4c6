#!/usr/bin/env bash
# Installs the Debian packages one of the two jobs needs:
#   tools/install_deps.sh demo    building the modules and running the demo
#   tools/install_deps.sh tests   also the tests, benchmarks and checks (default)
# As root it runs apt-get; otherwise it prints the line to run as root and
# fails. Recommended packages are left out: they roughly double the download.
set -euo pipefail

job="${1:-tests}"
demo=(cmake g++ make pkg-config octave liboctave-dev)
tests=(
  libgtest-dev libgmock-dev libbenchmark-dev  # unit and module tests, benchmarks
  clang libclang-rt-14-dev valgrind           # sanitizers, fuzzing, leak check
  g++-mingw-w64-x86-64 wine64                 # Windows modules under Wine
  libpng-dev libjpeg-dev                      # command-line segmentation program
  libopencv-contrib-dev python3-skimage       # pipeline benchmark: peers, photographs
)
case "$job" in
  demo) packages=("${demo[@]}") ;;
  tests) packages=("${demo[@]}" "${tests[@]}") ;;
  *) echo "usage: install_deps.sh [demo|tests]" >&2; exit 2 ;;
esac

if ! command -v dpkg-query >/dev/null; then
  echo "install_deps: not a Debian system; make sure these (or their equivalents) are installed:" >&2
  echo "  ${packages[*]}" >&2
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

line="apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
if [[ $(id -u) -eq 0 ]]; then
  echo "Installing for the $job: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "Missing packages for the $job: ${missing[*]}" >&2
  echo "run as root: $line" >&2
  exit 1
fi

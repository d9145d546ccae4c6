#!/usr/bin/env bash
# Builds the release archive of a tree with CPack into a temporary folder,
# unpacks it and checks what a user gets: one toolbox folder holding exactly
# the platform's shipped modules, each with its help file, and the licence.
#   check_archive.sh linux   <cpack> <build> <octave-cli> <source root> <version> <module>...
#     also: no module carries a run path into the build tree, and Octave with
#     only the unpacked folder on its path segments the demo image, with the
#     labels of the build's own modules
#   check_archive.sh windows <cpack> <build> <objdump> <check_mexw64.sh> <module>...
#     also: every module imports only the host's libraries and system DLLs
set -euo pipefail
mode="$1" cpack="$2" build="$3"
shift 3
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cpack" --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack failed"; }
shopt -s nullglob
archives=("$work"/out/*.tar.gz "$work"/out/*.zip)
[[ ${#archives[@]} -eq 1 ]] || fail "expected one archive, got: ${archives[*]:-none}"
archive="${archives[0]}"
mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$archive")
top=("$work"/unpacked/*)
[[ ${#top[@]} -eq 1 && -d "$work/unpacked/segkernels" ]] || fail "$(basename "$archive") does not unpack to the one folder segkernels/"
folder="$work/unpacked/segkernels"
[[ -f "$folder/LICENSE" && -f "$folder/Contents.m" && -f "$folder/segmentImage.m" ]] || fail "licence, Contents.m or toolbox missing"

case "$mode" in
  linux) octave="$1" root="$2" version="$3"; shift 3; extensions=(mexa64 mex) ;;
  windows) objdump="$1" check_mexw64="$2"; shift 2; extensions=(mexw64) ;;
  *) fail "unknown mode $mode" ;;
esac

# Exactly the shipped modules, anywhere in the archive.
expected="$(for module in "$@"; do for ext in "${extensions[@]}"; do echo "segkernels/$module.$ext"; done; done | sort)"
actual="$(cd "$work/unpacked" && find . -name '*.mex' -o -name '*.mexa64' -o -name '*.mexw64' | sed 's|^\./||' | sort)"
[[ "$actual" == "$expected" ]] || fail "$(basename "$archive") holds the modules
$actual
expected
$expected"
for module in "$@"; do
  [[ -f "$folder/$module.m" ]] || fail "$module has no help file beside it"
done

if [[ "$mode" == windows ]]; then
  for module in "$@"; do
    bash "$check_mexw64" "$objdump" "$folder/$module.mexw64" || fail "$module.mexw64 imports or exports more than it may"
  done
  echo "Windows archive $(basename "$archive"): exactly the shipped modules, host and system imports only"
  exit 0
fi

for file in "$folder"/*.mexa64 "$folder"/*.mex; do
  if readelf -d "$file" | grep -E '\((RUNPATH|RPATH)\)' | grep -qF "$build"; then
    fail "$(basename "$file") looks for libraries in the build tree"
  fi
done
# A fresh Octave, started outside the tree, with only the unpacked folder added.
cd "$work"
run() { HOME="$work" "$octave" --no-gui --norc --quiet --no-history --eval "$1"; }
segment="img = imread('$root/demo/demo.png'); labels = segmentImage(img, 300);"
run "addpath('$folder');
     assert(strcmp(segkernelsVersion(), '$version'), segkernelsVersion());
     assert(strcmp(which('tileGridSetup_mex'), '$folder/tileGridSetup_mex.mex'), which('tileGridSetup_mex'));
     assert(~isempty(strtrim(get_help_text('tileGridSetup_mex'))), 'module help missing');
     $segment save('-v7', '$work/archive.mat', 'labels');"
run "addpath('$build/modules'); addpath('$root/toolbox'); $segment
     a = load('$work/archive.mat');
     assert(isequal(a.labels, labels), 'the archive modules give other labels');"
echo "Linux archive $(basename "$archive"): exactly the shipped modules, segments the demo image from the unpacked folder"

#!/usr/bin/env bash
# pkg install of the Octave package into a temporary prefix, in a fresh
# Octave with a temporary home, then pkg load: segmentImage and
# segmentSequence on the demo image must work, report the project's
# version, print help, and give the same labels as the CMake build's
# modules with the source toolbox.
#   check_octave_package.sh <octave-cli> <package.tar.gz> <build modules> <source root> <version>
set -euo pipefail
octave="$1" package="$2" modules="$3" root="$4" version="$5"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"
run() { HOME="$work/home" "$octave" --no-gui --norc --quiet --no-history --eval "$1"; }
here="$(cd "$(dirname "$0")" && pwd)"
check="segmentForCheck('$root/demo/demo.png'"

# Every list and prefix in the temporary folder, and a local install: run as
# root, pkg would otherwise record a global install in the system's list.
run "pkg prefix '$work/prefix' '$work/prefix'; pkg local_list '$work/octave_packages';
     pkg global_list '$work/global_packages';
     pkg install -local '$package';
     pkg load segkernels; addpath('$here');
     assert(strncmp(which('segmentImage'), '$work/prefix', numel('$work/prefix')), which('segmentImage'));
     $check, '$work/package.mat', '$version');"
run "addpath('$modules'); addpath('$root/toolbox'); addpath('$here');
     $check, '$work/build.mat', '$version');
     a = load('$work/package.mat'); b = load('$work/build.mat');
     assert(isequal(a.labels, b.labels), 'segmentImage: the package modules give other labels');
     assert(isequal(a.sequence, b.sequence), 'segmentSequence: the package modules give other labels');"
echo "Octave package: installed, loaded, same labels as the build"

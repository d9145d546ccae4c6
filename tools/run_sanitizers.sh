#!/usr/bin/env bash
# Builds the modules, the stand-in host and every unit and module test with
# AddressSanitizer and UndefinedBehaviorSanitizer (LeakSanitizer included)
# into build-asan/ and runs the whole ctest suite there. The test programs
# link the sanitizer runtime and load the instrumented module files with
# dlopen, as the host does; a module's error call leaves it by a long jump,
# which the runtime follows.
#
#   SEG_ASAN_BUILD_DIR  build folder (default build-asan)
#   SEG_ASAN_CC/CXX     compiler (default gcc/g++: its sanitizer runtime is a
#                       shared library that the test programs and the
#                       dlopened modules share; clang links its runtime into
#                       executables only, so the modules would not link)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${SEG_ASAN_BUILD_DIR:-$root/build-asan}"
jobs="${SEG_JOBS:-$(nproc)}"
cc="${SEG_ASAN_CC:-gcc}"
cxx="${SEG_ASAN_CXX:-g++}"

# float-cast-overflow catches a double converted to an integer it does not
# fit (undefined behaviour that gcc's "undefined" group leaves out). Floating
# division by zero is not checked: the kernels rely on 0/0 giving NaN.
sanitize="-fsanitize=address,undefined,float-cast-overflow"
flags="$sanitize -fno-sanitize-recover=undefined,float-cast-overflow -fno-omit-frame-pointer -g"
CC="$cc" CXX="$cxx" cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DSEG_BUILD_OCTAVE=OFF -DSEG_BUILD_BENCH=OFF -DSEG_BUILD_TESTS=ON \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitize" -DCMAKE_SHARED_LINKER_FLAGS="$sanitize" \
  -DCMAKE_MODULE_LINKER_FLAGS="$sanitize" >"$build.configure.log" 2>&1 \
  || { cat "$build.configure.log" >&2; exit 1; }
cmake --build "$build" -j "$jobs"

# Leaks are reported when each test program exits; every report fails it.
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:halt_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --no-tests=error
echo "run_sanitizers: every test passed under AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer"

#!/usr/bin/env bash
# The full test run: installs what is missing, builds every module, runs the
# unit, module and Octave tests, then the sanitizer, fuzzing and leak checks
# and the Windows modules under Wine. Fails when any step fails or no test ran.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${SEG_BUILD_DIR:-$root/build}"
jobs="${SEG_JOBS:-$(nproc)}"

# Every test and benchmark must build here: a missing package fails the run
# rather than skipping a part of it.
export SEG_REQUIRE_TESTS=1
bash "$root/tools/install_deps.sh" tests
bash "$root/tools/build.sh" -DSEG_BUILD_TESTS=ON -DSEG_BUILD_BENCH=ON -DSEG_REQUIRE_TESTS=ON

step() { echo; echo "=== $*"; }

step "Unit, module and Octave tests"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --no-tests=error

for extra in run_sanitizers.sh run_leakcheck.sh run_fuzzers.sh run_windows_tests.sh; do
  if [[ -f "$root/tools/$extra" ]]; then
    step "tools/$extra"
    bash "$root/tools/$extra"
  fi
done

echo
echo "All test steps passed."

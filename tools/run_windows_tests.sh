#!/usr/bin/env bash
# Cross-builds the Windows modules, the stand-in host DLLs and the test
# programs with mingw-w64 into build-win64/ (or $SEG_WIN_BUILD_DIR) and runs
# the tests under Wine: the module test suites, the export/import checks of
# every .mexw64, and the cross-check of each Windows module against the Linux
# build in build/ (or $SEG_BUILD_DIR), which is built first when missing.
#
# Needs the Debian packages g++-mingw-w64-x86-64 and wine64 (tools/install_deps.sh
# installs them). Where Wine cannot be installed, says so and skips.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
linux_build="${SEG_BUILD_DIR:-$root/build}"
win_build="${SEG_WIN_BUILD_DIR:-$root/build-win64}"
jobs="${SEG_JOBS:-$(nproc)}"

have_wine() { command -v wine64 >/dev/null || [[ -x /usr/lib/wine/wine64 ]] || command -v wine >/dev/null; }
have_mingw() { command -v x86_64-w64-mingw32-g++-posix >/dev/null || command -v x86_64-w64-mingw32-g++ >/dev/null; }

if ! have_wine || ! have_mingw; then
  bash "$root/tools/install_deps.sh" tests || true
fi
if ! have_mingw; then
  echo "SKIPPED: Windows tests: the mingw-w64 cross compiler is not installed and cannot be installed here" >&2
  echo "         (install it with: apt-get install -y g++-mingw-w64-x86-64)" >&2
  [[ -z "${SEG_REQUIRE_TESTS:-}" ]] || exit 1
  exit 0
fi
if ! have_wine; then
  echo "SKIPPED: Windows tests: Wine is not installed and cannot be installed here" >&2
  echo "         (install it with: apt-get install -y wine64)" >&2
  [[ -z "${SEG_REQUIRE_TESTS:-}" ]] || exit 1
  exit 0
fi

if [[ ! -x "$linux_build/tests/windows/crosscheck_dump" ]]; then
  SEG_BUILD_DIR="$linux_build" bash "$root/tools/build.sh" -DSEG_BUILD_TESTS=ON
fi

cmake -S "$root" -B "$win_build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DSEG_BUILD_BENCH=OFF -DSEG_LINUX_BUILD_DIR="$linux_build"
cmake --build "$win_build" -j "$jobs"

# A private Wine prefix in the build tree. Its first start takes a while and
# is done here, before the tests; one persistent server then serves them all.
export WINEPREFIX="$win_build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine="$(command -v wine64 || echo /usr/lib/wine/wine64)"
[[ -x "$wine" ]] || wine="$(command -v wine)"
wineserver="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
"$wine" wineboot -i >/dev/null 2>&1 || true
"$wineserver" -p 60 >/dev/null 2>&1 || true
trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT

# Under load a Wine process now and then dies before the test program
# starts (no output, a hundredth of a second); such a test runs again, up to
# twice. A test that fails in earnest fails every time, and the Linux runs
# of the same tests do not repeat.
ctest --test-dir "$win_build" --output-on-failure -j "$jobs" --no-tests=error --repeat until-pass:3

#!/usr/bin/env bash
# Calls every module in a loop through the stand-in host under valgrind's
# memcheck: each seed and regression input of fuzz/ several times, with every
# shorter input list and with each input in turn replaced by a wrong array,
# so that the error paths (left by the host error call's long jump) run as
# often as the normal ones. Fails on any leak, invalid access or contract
# breach (a host array left alive, an output of the wrong shape).
#
#   SEG_LEAK_BUILD_DIR  build folder with the modules (default: $SEG_BUILD_DIR,
#                       else build/); configured and built when missing
#   SEG_LEAK_REPEAT     rounds over the inputs (default 3)
#   SEG_LEAK_CORPUS     a folder of further inputs per module, e.g. the
#                       corpus a fuzzing run grew (build-fuzz/corpus), run
#                       once each without variants
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${SEG_LEAK_BUILD_DIR:-${SEG_BUILD_DIR:-$root/build}}"
repeat="${SEG_LEAK_REPEAT:-3}"
extra="${SEG_LEAK_CORPUS:-}"
jobs="${SEG_JOBS:-$(nproc)}"

if ! command -v valgrind >/dev/null; then
  echo "run_leakcheck: valgrind not found (Debian: apt-get install valgrind)" >&2
  exit 1
fi
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSEG_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" --target robustness_replay -j "$jobs" >/dev/null

replay="$build/tests/robustness/robustness_replay"
logs="$build/leakcheck"
mkdir -p "$logs"
failed=0
# The kernel modules of modules.txt and the bridge probe.
for module in $(awk '!/^#/ && ($2 == "shipped" || $2 == "test" || $2 == "probe") { print $1 }' "$root/modules.txt"); do
  dir="$root/fuzz/corpus/$module"
  [[ -d "$dir" ]] || { echo "run_leakcheck: $module has no seed corpus in fuzz/corpus; not checked" >&2; continue; }
  [[ -f "$build/modules/$module.mexa64" || -f "$build/test-modules/$module.mexa64" ]] || { echo "run_leakcheck: $module is not built" >&2; failed=1; continue; }
  inputs=("$dir")
  [[ -d "$root/fuzz/regressions/$module" ]] && inputs+=("$root/fuzz/regressions/$module")
  log="$logs/$module.log"
  if valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect,possible \
      --errors-for-leak-kinds=definite,indirect,possible --log-file="$log.valgrind" \
      "$replay" "$module" "${inputs[@]}" --variants --repeat "$repeat" --call-timeout 30 >"$log" 2>&1; then
    printf '%-26s ok      %s\n' "$module" "$(tail -1 "$log" | sed 's/^[^:]*: //')"
    if [[ -n "$extra" && -d "$extra/$module" ]]; then
      if valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect,possible \
          --errors-for-leak-kinds=definite,indirect,possible --log-file="$log.extra.valgrind" \
          "$replay" "$module" "$extra/$module" --call-timeout 30 >"$log.extra" 2>&1; then
        printf '%-26s ok      %s\n' "" "$(tail -1 "$log.extra" | sed 's/^[^:]*: //') from $extra"
      else
        printf '%-26s FAILED  on %s (logs %s.extra, %s.extra.valgrind)\n' "$module" "$extra" "$log" "$log"
        tail -5 "$log.extra" | sed 's/^/    /'
        grep -E 'definitely|indirectly|possibly|Invalid|uninitialised' "$log.extra.valgrind" | head -5 | sed 's/^/    /' || true
        failed=1
      fi
    fi
  else
    printf '%-26s FAILED  (logs %s, %s.valgrind)\n' "$module" "$log" "$log"
    tail -5 "$log" | sed 's/^/    /'
    grep -E 'definitely|indirectly|possibly|Invalid|uninitialised' "$log.valgrind" | head -5 | sed 's/^/    /' || true
    failed=1
  fi
done
if (( failed )); then
  exit 1
fi
echo "run_leakcheck: no leak, invalid access or contract breach under valgrind"

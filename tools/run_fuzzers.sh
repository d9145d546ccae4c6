#!/usr/bin/env bash
# Builds the libFuzzer target of every module with clang (AddressSanitizer,
# UndefinedBehaviorSanitizer, LeakSanitizer) into build-fuzz/ and runs each
# for a bounded time, starting from the committed seeds in fuzz/corpus/.
# Fails on any crash, contract breach, sanitizer report, leak or hang.
#
#   SEG_FUZZ_SECONDS   time per module (default 60)
#   SEG_FUZZ_MODULES   space-separated modules to run (default: every kernel
#                      module of modules.txt, shipped and test builds)
#   SEG_FUZZ_PARALLEL  fuzzers run side by side (default: 2, at most nproc)
#   SEG_FUZZ_TIMEOUT   per-call time bound in seconds (default 30: generous for a
#                      loaded 2-core machine; calls take milliseconds)
#   SEG_FUZZ_BUILD_DIR build folder (default build-fuzz)
#
# The growing corpus is kept in build-fuzz/corpus/<module>, so a later run
# continues from it; findings land in build-fuzz/artifacts/<module>/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${SEG_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${SEG_FUZZ_SECONDS:-60}"
timeout="${SEG_FUZZ_TIMEOUT:-30}"
cores="$(nproc)"
parallel="${SEG_FUZZ_PARALLEL:-$(( cores < 2 ? 1 : 2 ))}"
jobs="${SEG_JOBS:-$cores}"

clangxx="${SEG_FUZZ_CXX:-clang++}"
clangc="${SEG_FUZZ_CC:-clang}"
if ! command -v "$clangxx" >/dev/null; then
  echo "run_fuzzers: $clangxx not found (Debian: apt-get install clang libclang-rt-14-dev)" >&2
  exit 1
fi

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g"
CC="$clangc" CXX="$clangxx" cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DSEG_BUILD_FUZZ=ON -DSEG_BUILD_TESTS=OFF -DSEG_BUILD_BENCH=OFF -DSEG_BUILD_OCTAVE=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >"$build.configure.log" 2>&1 \
  || { cat "$build.configure.log" >&2; exit 1; }
cmake --build "$build" --target seg_fuzzers -j "$jobs"

modules="${SEG_FUZZ_MODULES:-}"
if [[ -z "$modules" ]]; then
  modules=""
  for module in $(awk '!/^#/ && ($2 == "shipped" || $2 == "test") { print $1 }' "$root/modules.txt"); do
    if [[ -d "$root/fuzz/corpus/$module" ]]; then
      modules+="$module "
    else
      echo "run_fuzzers: $module has no seed corpus in fuzz/corpus; not fuzzed" >&2
    fi
  done
fi

# Oversized requests fail like a host allocation failure (the module then
# raises its out-of-memory error) instead of ending the run; the malloc limit
# of libFuzzer sits above that bound so only runaway growth trips it.
export ASAN_OPTIONS="allocator_may_return_null=1:max_allocation_size_mb=64:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

fuzz_one() {
  local module="$1"
  local exe="$build/fuzz/fuzz_$module"
  local work="$build/corpus/$module"
  local artifacts="$build/artifacts/$module/"
  local log="$build/logs/$module.log"
  mkdir -p "$work" "$artifacts" "$(dirname "$log")"
  local extra=()
  [[ -d "$root/fuzz/regressions/$module" ]] && extra+=("$root/fuzz/regressions/$module")
  local status=0
  "$exe" "$work" "$root/fuzz/corpus/$module" "${extra[@]}" \
    -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=3072 -malloc_limit_mb=512 \
    -max_len=65536 -len_control=200 -print_final_stats=1 -artifact_prefix="$artifacts" \
    >"$log" 2>&1 || status=$?
  local runs cov
  runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)"
  cov="$(grep -oE '(DONE|pulse|NEW|REDUCE) +cov: [0-9]+' "$log" | tail -1 | grep -oE '[0-9]+$' || true)"
  if [[ $status -eq 0 ]]; then
    printf '%-26s ok      %10s executions  coverage %s\n' "$module" "${runs:-?}" "${cov:-?}"
  else
    printf '%-26s FAILED  %10s executions  (exit %d; log %s)\n' "$module" "${runs:-?}" "$status" "$log"
    grep -E 'ERROR|SUMMARY|broke its contract|Test unit written' "$log" | head -8 | sed 's/^/    /'
  fi
  return $status
}

echo "Fuzzing for ${seconds}s per module, ${parallel} at a time, per-call bound ${timeout}s"
failed=0
pids=()
names=()
for module in $modules; do
  fuzz_one "$module" &
  pids+=($!)
  names+=("$module")
  if (( ${#pids[@]} >= parallel )); then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
  fi
done
for pid in "${pids[@]}"; do
  wait "$pid" || failed=1
done

if (( failed )); then
  echo "run_fuzzers: a fuzzer found a fault; reproduce with: $build/fuzz/fuzz_<module> <artifact file>" >&2
  exit 1
fi
echo "run_fuzzers: no crash, leak, hang or contract breach"

#!/usr/bin/env bash
# Compares a Windows module with the Linux builds over its fuzz seeds and
# their variants (see CrossCheckDump.cpp): every call must give the same
# outputs bit for bit, or the same error. Calls without NaN are compared with
# the Linux build of the module, calls with NaN with the Linux build of the
# Windows NaN policy; with a contrast module, some NaN calls must also differ
# from the Linux policy, so the NaN variants do reach the difference.
#
#   crosscheck.sh <out dir> "<windows dump command>" <windows module> \
#                 <linux dump> <linux numbers module> <linux NaN module> <contrast module or -> <corpus>...
set -euo pipefail
out="$1"; windows_dump="$2"; windows_module="$3"
linux_dump="$4"; linux_numbers="$5"; linux_nan="$6"; contrast="$7"
shift 7
name="$(basename "$windows_module" .mexw64)"
mkdir -p "$out"

# shellcheck disable=SC2086
$windows_dump "$windows_module" "$windows_module" "$@" >"$out/$name.windows.txt" 2>"$out/$name.windows.err" || {
  cat "$out/$name.windows.err"; exit 1; }
contrast_args=()
[[ "$contrast" != "-" ]] && contrast_args=(--contrast "$contrast")
"$linux_dump" "$linux_numbers" "$linux_nan" "$@" "${contrast_args[@]}" >"$out/$name.linux.txt" 2>"$out/$name.linux.err" || {
  cat "$out/$name.linux.err"; exit 1; }

cat "$out/$name.linux.err"
if ! diff -u "$out/$name.linux.txt" "$out/$name.windows.txt"; then
  echo "FAIL: $name differs between the Linux and the Windows builds (listings in $out)"
  exit 1
fi
calls=$(wc -l <"$out/$name.windows.txt")
[[ $calls -gt 0 ]] || { echo "FAIL: no calls compared"; exit 1; }
if [[ "$contrast" != "-" ]]; then
  differing=$(sed -n 's/^policy contrast: \([0-9]*\) of.*/\1/p' "$out/$name.linux.err")
  [[ ${differing:-0} -gt 0 ]] || { echo "FAIL: no NaN call reaches the difference between the NaN policies"; exit 1; }
fi
echo "$name: $calls calls identical on Linux and Windows"

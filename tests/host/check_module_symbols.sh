#!/usr/bin/env bash
# Checks the dynamic interface of one built .mexa64 module file.
set -euo pipefail
module="$1"
fail() { echo "FAIL $module: $*" >&2; exit 1; }

exports=$(readelf --dyn-syms -W "$module" | awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && $7 != "ABS" && $5 != "LOCAL" {print $8}' | sort)
expected=$'mexFunction@@MEX\nmexfilerequiredapiversion@@MEX'
[[ "$exports" == "$expected" ]] || fail "exports are [$exports], expected [$expected]"

versions=$(readelf -V -W "$module")
grep -q "Name: MEX" <<<"$versions" || fail "no MEX version definition"
grep -q "File: libmx.so" <<<"$versions" || fail "no versioned imports from libmx"
grep -q "Name: v7.3" <<<"$versions" || fail "libmx imports are not bound to v7.3"

imports=$(readelf --dyn-syms -W "$module" | awk '$1 ~ /^[0-9]+:$/ && $7 == "UND" {print $8}')
for sym in mxCreateNumericArray mxCreateDoubleMatrix mxGetCell; do
  if grep -q "^$sym@" <<<"$imports"; then
    grep -q "^$sym@v7.3" <<<"$imports" || fail "$sym is not bound to v7.3"
  fi
done
grep -q '^mexErrMsgIdAndTxt$' <<<"$imports" || fail "mexErrMsgIdAndTxt is not imported unversioned"
readelf -d "$module" | grep -q 'Shared library: \[libmex.so\]' || fail "does not link libmex"
echo "ok $module"

#!/usr/bin/env bash
# A Windows module imports only the host's libmx.dll and libmex.dll and
# Windows system DLLs (no compiler runtime DLL, which a machine with nothing
# but the host lacks), takes the size-taking array operations from libmx
# through their 32-bit compatibility entry points, and exports only
# mexFunction.
#   check_mexw64.sh <objdump> <module.mexw64>
set -euo pipefail
objdump="$1"
module="$2"
dump="$("$objdump" -p "$module")"

status=0
while read -r dll; do
  case "${dll,,}" in
    libmx.dll | libmex.dll) ;;
    kernel32.dll | msvcrt.dll | ntdll.dll | ucrtbase.dll | api-ms-win-*.dll) ;;
    *) echo "$module imports $dll, which is neither the host's nor a Windows system DLL"; status=1 ;;
  esac
done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump")

grep -q "DLL Name: libmx.dll" <<<"$dump" || { echo "$module does not import libmx.dll"; status=1; }

# Imported names of libmx.dll: the lines after its "DLL Name" up to the next one.
mx_imports="$(awk '/DLL Name:/ { inside = ($3 == "libmx.dll") ; next } inside && NF >= 3 && $2 ~ /^[0-9]+$/ { print $3 }' <<<"$dump")"
for name in mxCreateNumericArray mxCreateDoubleMatrix mxGetCell mxGetDimensions mxGetNumberOfDimensions; do
  if grep -qx "$name" <<<"$mx_imports"; then
    echo "$module imports $name with 64-bit sizes; expected ${name}_700"
    status=1
  fi
done
grep -qx "mxCreate[A-Za-z]*_700" <<<"$mx_imports" || {
  echo "$module creates no array through the 32-bit entry points"; status=1; }

exports="$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p')"
if [[ "$exports" != "mexFunction" ]]; then
  echo "$module exports: ${exports:-nothing}; expected mexFunction only"
  status=1
fi
exit $status

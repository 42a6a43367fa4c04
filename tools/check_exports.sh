#!/usr/bin/env bash
# Checks the export table of a built rivurov library.
#
#   tools/check_exports.sh path/to/librivurov.so   (ELF: nm -D, readelf -d)
#   tools/check_exports.sh path/to/rivurov.dll     (PE: mingw objdump -p)
#
# Both kinds must export exactly the 18 entry points, and the three encode
# names that share their function with a decode name must lead to the same
# address. A DLL must also number them 2 to 19 in the fixed order, carry the
# names undecorated (no _name or name@bytes from 32-bit stdcall), and import
# nothing but KERNEL32 and the C runtime.
#
# Tools can be overridden with NM, READELF and OBJDUMP. Exit 0 when every
# check holds; otherwise every failed check is printed and the exit code is 1.
set -euo pipefail

# Ordinal order of the exports, starting at ordinal 2.
EXPORTS=(
  KelLzwDecodeInit               # 2
  KelLzwDecodeInitNoMalloc       # 3
  KelLzwDecodeDone               # 4
  KelLzwDecodeInitInputData      # 5
  KelLzwDecodeInitOutputData     # 6
  KelLzwDecodeFlush              # 7
  KelLzwDecodeSetBitsPerSample   # 8
  KelLzwDecodeSetSamplesPerPixel # 9
  KelLzwDecode                   # 10
  KelLzwEncodeFlush              # 11
  KelLzwEncodeInit               # 12
  KelLzwEncodeInitNoMalloc       # 13
  KelLzwEncodeDone               # 14
  KelLzwEncodeInitInputData      # 15
  KelLzwEncodeInitOutputData     # 16
  KelLzwEncodeSetBitsPerSample   # 17
  KelLzwEncodeSetSamplesPerPixel # 18
  KelLzwEncode                   # 19
)
FIRST_ORDINAL=2
# "encode name:decode name" pairs that are one function.
TWINS=(
  KelLzwEncodeInitInputData:KelLzwDecodeInitInputData
  KelLzwEncodeInitOutputData:KelLzwDecodeInitOutputData
  KelLzwEncodeSetSamplesPerPixel:KelLzwDecodeSetSamplesPerPixel
)

failures=0
fail() { echo "check_exports: FAIL: $*"; failures=$((failures + 1)); }
note() { echo "check_exports: $*"; }

is_twin_alias() {
  local name=$1 pair
  for pair in "${TWINS[@]}"; do
    [[ ${pair%%:*} == "$name" ]] && return 0
  done
  return 1
}

# Every name that is not an encode alias must have an address of its own:
# a module-definition or alias slip that folds two entry points into one
# shows up here.
check_distinct() {
  local -n addr_of=$1
  local -A owner=()
  local name a
  for name in "${EXPORTS[@]}"; do
    is_twin_alias "$name" && continue
    a=${addr_of[$name]:-}
    [[ -n $a ]] || continue
    if [[ -n ${owner[$a]:-} ]]; then
      fail "$name and ${owner[$a]} share address $a but are separate entry points"
    else
      owner[$a]=$name
    fi
  done
}

check_twins() {
  local -n addr_of=$1
  local pair enc dec
  for pair in "${TWINS[@]}"; do
    enc=${pair%%:*}
    dec=${pair#*:}
    if [[ -z ${addr_of[$enc]:-} || -z ${addr_of[$dec]:-} ]]; then
      continue  # already reported as missing
    fi
    if [[ ${addr_of[$enc]} != "${addr_of[$dec]}" ]]; then
      fail "$enc (${addr_of[$enc]}) is not the function of $dec (${addr_of[$dec]})"
    else
      note "$enc = $dec at ${addr_of[$dec]}"
    fi
  done
}

check_elf() {
  local lib=$1
  local nm=${NM:-nm} readelf=${READELF:-readelf}
  local -A addr=()
  local line a type name count=0

  # Defined dynamic symbols: "address type name[@version]".
  while read -r a type name; do
    [[ -n ${name:-} ]] || continue
    name=${name%%@*}
    count=$((count + 1))
    if [[ " ${EXPORTS[*]} " != *" $name "* ]]; then
      fail "unexpected exported symbol $name ($type)"
      continue
    fi
    case $type in
      T | t | W | i) ;;
      *) fail "$name is exported as type $type, not as a function" ;;
    esac
    addr[$name]=$a
  done < <("$nm" -D --defined-only "$lib")

  for name in "${EXPORTS[@]}"; do
    [[ -n ${addr[$name]:-} ]] || fail "$name is not exported"
  done
  note "$count defined dynamic symbols"
  check_twins addr
  check_distinct addr

  local soname
  soname=$("$readelf" -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p')
  if [[ -z $soname ]]; then
    fail "no SONAME in the dynamic section"
  elif [[ $soname != librivurov.so.* ]]; then
    fail "SONAME is $soname, expected librivurov.so.<major>"
  else
    note "SONAME $soname"
  fi
}

find_objdump() {
  if [[ -n ${OBJDUMP:-} ]]; then
    echo "$OBJDUMP"
    return
  fi
  local tool
  for tool in x86_64-w64-mingw32-objdump i686-w64-mingw32-objdump objdump; do
    if command -v "$tool" > /dev/null && "$tool" -p "$1" > /dev/null 2>&1; then
      echo "$tool"
      return
    fi
  done
  echo "check_exports: no objdump that reads PE files (install binutils-mingw-w64)" >&2
  exit 2
}

check_dll() {
  local dll=$1 objdump dump
  objdump=$(find_objdump "$dll")
  dump=$("$objdump" -p "$dll")

  local format
  format=$(sed -n 's/.*file format \(.*\)$/\1/p' <<< "$dump" | head -n 1)
  note "$(basename "$dll"): $format"

  local dllname
  dllname=$(sed -n 's/^Name[[:space:]]\+[0-9a-fA-F]\+ \(.*\)$/\1/p' <<< "$dump" | head -n 1)
  [[ ${dllname,,} == rivurov.dll ]] || fail "export directory names the module '$dllname', expected rivurov.dll"

  local base
  base=$(sed -n 's/^Ordinal Base[[:space:]]\+\([0-9]\+\).*/\1/p' <<< "$dump" | head -n 1)
  [[ $base == "$FIRST_ORDINAL" ]] || fail "ordinal base is '${base:-none}', expected $FIRST_ORDINAL"
  base=${base:-$FIRST_ORDINAL}

  # Export address table: "[ index] +base[ ordinal] rva Export RVA".
  local -A rva_of_ordinal=()
  local ord rva nslots=0
  while read -r ord rva; do
    rva_of_ordinal[$ord]=$rva
    nslots=$((nslots + 1))
  done < <(sed -n '/^Export Address Table -- Ordinal Base/,/^$/{
             s/^[[:space:]]*\[[[:space:]]*[0-9]\+\][[:space:]]*+base\[[[:space:]]*\([0-9]\+\)\][[:space:]]*\([0-9a-fA-F]\+\).*/\1 \2/p
           }' <<< "$dump")
  [[ $nslots -eq ${#EXPORTS[@]} ]] ||
    fail "export address table has $nslots entries, expected ${#EXPORTS[@]}"

  # Name table: "[ index] name" with index = ordinal - base; newer binutils
  # print "[ index] +base[ ordinal] name" instead.
  local -A ordinal_of_name=()
  local -A addr=()
  local idx rest name nnames=0
  while read -r idx rest; do
    if [[ $rest =~ ^\+base\[[[:space:]]*([0-9]+)\][[:space:]]*(.+)$ ]]; then
      ord=${BASH_REMATCH[1]}
      name=${BASH_REMATCH[2]}
    else
      ord=$((idx + base))
      name=$rest
    fi
    nnames=$((nnames + 1))
    ordinal_of_name[$name]=$ord
    [[ $name != *@* && $name != _* ]] || fail "decorated export name '$name' (ordinal $ord)"
    if [[ " ${EXPORTS[*]} " != *" $name "* ]]; then
      fail "unexpected export '$name' (ordinal $ord)"
    fi
    addr[$name]=${rva_of_ordinal[$ord]:-}
  done < <(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/{
             s/^[[:space:]]*\[[[:space:]]*\([0-9]\+\)\][[:space:]]*\(.*[^[:space:]]\)[[:space:]]*$/\1 \2/p
           }' <<< "$dump")
  [[ $nnames -eq ${#EXPORTS[@]} ]] || fail "name table has $nnames names, expected ${#EXPORTS[@]}"

  local i expected
  for i in "${!EXPORTS[@]}"; do
    name=${EXPORTS[$i]}
    expected=$((FIRST_ORDINAL + i))
    if [[ -z ${ordinal_of_name[$name]:-} ]]; then
      fail "$name is not exported (expected at ordinal $expected)"
    elif [[ ${ordinal_of_name[$name]} -ne $expected ]]; then
      fail "$name is at ordinal ${ordinal_of_name[$name]}, expected $expected"
    elif [[ -z ${addr[$name]} ]]; then
      fail "$name: ordinal $expected has no address"
    fi
  done
  note "$nnames names at ordinals $FIRST_ORDINAL..$((FIRST_ORDINAL + nnames - 1))"
  check_twins addr
  check_distinct addr

  # Imports: the kernel (for the table block) and the C runtime only.
  local dlls=() d kernel=0
  mapfile -t dlls < <(sed -n 's/^[[:space:]]*DLL Name: \(.*[^[:space:]]\)[[:space:]]*$/\1/p' <<< "$dump")
  for d in "${dlls[@]}"; do
    case ${d,,} in
      kernel32.dll) kernel=1 ;;
      msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll) ;;
      *) fail "imports $d (only KERNEL32 and the C runtime are allowed)" ;;
    esac
  done
  note "imports: ${dlls[*]:-none}"
  if [[ $kernel -eq 0 ]]; then
    fail "does not import KERNEL32.dll"
  else
    local kernel_imports fn
    kernel_imports=$(sed -n '/DLL Name: KERNEL32.dll/I,/^$/p' <<< "$dump")
    for fn in GlobalAlloc GlobalFree; do
      grep -qw "$fn" <<< "$kernel_imports" || fail "does not import $fn from KERNEL32 (the table block comes from it)"
    done
  fi
}

main() {
  if [[ $# -ne 1 ]]; then
    echo "usage: $0 librivurov.so | rivurov.dll" >&2
    exit 2
  fi
  local lib=$1 magic
  if [[ ! -f $lib ]]; then
    echo "check_exports: no such file: $lib" >&2
    exit 2
  fi
  magic=$(head -c 4 "$lib" | od -An -tx1 | tr -d ' \n')
  case $magic in
    7f454c46) check_elf "$lib" ;;
    4d5a*) check_dll "$lib" ;;
    *)
      echo "check_exports: $lib is neither an ELF nor a PE file" >&2
      exit 2
      ;;
  esac
  if [[ $failures -ne 0 ]]; then
    echo "check_exports: $lib: $failures check(s) failed"
    exit 1
  fi
  echo "check_exports: $lib: OK"
}

main "$@"

#!/usr/bin/env bash
# Cross builds rivurov.dll for 32- and 64-bit Windows with mingw-w64, checks
# each export table (tools/check_exports.sh) and, where wine is installed,
# loads each DLL in a small Windows program (tools/win_smoke.c), drives every
# entry point in every mode and depth through it (tools/win_drive.c: vectors,
# cuts of input and output, bad input, refused calls, the GlobalAlloc block)
# and runs the
# C header check (tests/c/header_check.c) linked through the import library.
#
#   tools/build_windows.sh [--no-smoke] [win32|win64 ...]
#
# Build directories: build-win32/ and build-win64/ under the repository root
# (or under $RIVUROV_BUILD_ROOT). The smoke run is skipped, visibly, when no
# wine loader for that word size is found; RIVUROV_WINE32 / RIVUROV_WINE64
# name a loader explicitly, RIVUROV_WIN_SMOKE=0 turns the smoke run off.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_ROOT=${RIVUROV_BUILD_ROOT:-$ROOT}
JOBS=$(nproc 2> /dev/null || echo 2)
SMOKE=${RIVUROV_WIN_SMOKE:-1}

targets=()
for arg in "$@"; do
  case $arg in
    --no-smoke) SMOKE=0 ;;
    win32 | win64) targets+=("$arg") ;;
    -h | --help)
      sed -n '2,13p' "$0"
      exit 0
      ;;
    *)
      echo "build_windows: unknown argument $arg" >&2
      exit 2
      ;;
  esac
done
[[ ${#targets[@]} -gt 0 ]] || targets=(win32 win64)

generator=()
command -v ninja > /dev/null && generator=(-G Ninja)

summary=()

find_wine() {
  local word=$1 candidate
  local -a candidates
  if [[ $word == win32 ]]; then
    candidates=("${RIVUROV_WINE32:-}" /usr/lib/wine/wine)
  else
    candidates=("${RIVUROV_WINE64:-}" "$(command -v wine64 || true)" /usr/lib/wine/wine64)
  fi
  for candidate in "${candidates[@]}"; do
    if [[ -n $candidate && -x $candidate ]]; then
      echo "$candidate"
      return 0
    fi
  done
  return 1
}

smoke() {
  local word=$1 triple=$2 build=$3 loader server status
  local cflags=(-std=c99 -O2 -Wall -Wextra -Wconversion -pedantic -Werror -I"$ROOT/include")
  # Run-time loading by name and ordinal.
  "$triple-gcc" "${cflags[@]}" "$ROOT/tools/win_smoke.c" -static-libgcc -o "$build/win_smoke.exe"
  "$triple-gcc" "${cflags[@]}" "$ROOT/tools/win_drive.c" -static-libgcc -o "$build/win_drive.exe"
  # Linking through the import library, as a C program compiled with the
  # header does; on 32-bit its references are the decorated stdcall names,
  # and no fix-up by the linker is allowed.
  "$triple-gcc" "${cflags[@]}" "$ROOT/tests/c/header_check.c" -L"$build" -lrivurov -static-libgcc \
    -Wl,--disable-stdcall-fixup -Wl,--fatal-warnings -o "$build/c_header_check.exe"
  echo "build_windows: $word: c_header_check.exe links against the import library"
  if [[ $SMOKE == 0 ]]; then
    echo "build_windows: $word smoke run SKIPPED (turned off)"
    summary+=("$word: smoke SKIPPED (turned off)")
    return 0
  fi
  if ! loader=$(find_wine "$word"); then
    echo "build_windows: $word smoke run SKIPPED: no wine loader for $word (Debian: wine64; wine32:i386 for 32-bit)"
    summary+=("$word: smoke SKIPPED (no wine)")
    return 0
  fi
  server=$(dirname "$loader")/wineserver
  [[ -x $server ]] || server=$(command -v wineserver || true)

  echo "build_windows: $word smoke run with $loader"
  status=0
  (
    cd "$build"
    export WINEPREFIX="$build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    unset DISPLAY WAYLAND_DISPLAY
    # (set -e does not hold in a subshell tested by ||: chain the runs.)
    timeout 300 "$loader" win_smoke.exe rivurov.dll < /dev/null &&
      timeout 900 "$loader" win_drive.exe rivurov.dll < /dev/null &&
      timeout 300 "$loader" c_header_check.exe < /dev/null
  ) || status=$?
  if [[ -n $server ]]; then
    WINEPREFIX="$build/wine-prefix" "$server" -k 2> /dev/null || true
  fi
  if [[ $status -ne 0 ]]; then
    echo "build_windows: $word smoke run FAILED (exit $status)"
    return 1
  fi
  summary+=("$word: smoke OK (win_smoke.exe, win_drive.exe, c_header_check.exe)")
}

for word in "${targets[@]}"; do
  if [[ $word == win32 ]]; then triple=i686-w64-mingw32; else triple=x86_64-w64-mingw32; fi
  build=$BUILD_ROOT/build-$word
  echo "=== build_windows: $word ($triple) in $build"
  if ! command -v "$triple-g++" > /dev/null; then
    echo "build_windows: $triple-g++ not found (Debian: g++-mingw-w64-${triple%%-*})" >&2
    exit 1
  fi
  cmake -S "$ROOT" -B "$build" "${generator[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw-${triple%%-*}.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=ON \
    -DRIVUROV_BUILD_TESTS=OFF \
    -DRIVUROV_BUILD_TOOLS=OFF \
    -DRIVUROV_WERROR=ON
  cmake --build "$build" --parallel "$JOBS"
  dll=$build/rivurov.dll
  if [[ ! -f $dll ]]; then
    echo "build_windows: $dll was not produced" >&2
    ls "$build" >&2
    exit 1
  fi
  OBJDUMP=$triple-objdump bash "$ROOT/tools/check_exports.sh" "$dll"
  summary+=("$word: $dll built, exports OK, import library links")
  smoke "$word" "$triple" "$build"
done

echo "=== build_windows summary"
printf '  %s\n' "${summary[@]}"

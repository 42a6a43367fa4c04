#!/usr/bin/env bash
# Builds rivurov in every configuration and runs all tests.
#
#   tools/test.sh [stage ...]
#
# Stages, in order (default: all of them):
#   release  Release build with warnings as errors (build-release/), ctest
#   asan     AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/), ctest
#   static   static library (build-static/), ctest
#   tsan     ThreadSanitizer (build-tsan/): the thread tests (many contexts
#            on many threads at once) and the heap tests
#   valgrind the core test programs under valgrind memcheck
#            (build-valgrind/, tools/run_valgrind.sh), in shards side by side
#   windows  32- and 64-bit Windows DLLs with mingw-w64, export-table checks,
#            and a load-and-run smoke test under wine where wine is installed
#   fuzz     libFuzzer targets with clang (build-fuzz/) when fuzz/ has them,
#            then tools/run_fuzz.sh for RIVUROV_FUZZ_SECONDS (default 60)
#   python   the Python package (python/): a wheel built with Debian's
#            python3 into build-python/, installed into a venv there
#            (--system-site-packages, so numpy, tifffile, zarr and Pillow
#            come from Debian), and its pytest tests; then the extension
#            built with AddressSanitizer + UndefinedBehaviorSanitizer and the
#            tests again; bench/python_bench.py --smoke; where another
#            python3 is first on PATH, the package is built and tried with
#            it too
#   js       the npm package in js/: npm ci, the WebAssembly build (Debian's
#            emscripten), the Node tests and the headless-Chromium tests
#            (Debian's chromium)
#
# On Debian, missing build packages are installed with apt-get when run as
# root; otherwise the missing ones are listed and the run stops. Under CI
# (CI=true) or with RIVUROV_INSTALL_WINE=1, wine is installed too if it can
# be: wine64 for the 64-bit DLL and wine32 (i386, through multiarch: the
# i386 architecture is added first) for the 32-bit one with its stdcall
# exports and GlobalAlloc block. A smoke test without its wine is skipped,
# visibly.
#
# A test that runs longer than RIVUROV_TEST_TIMEOUT seconds (default 300)
# is ended and counted as failed. Every stage runs even when an earlier one
# fails; the last line sums up the tests of all stages, and the exit code is
# non-zero if any stage failed.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
SELF="$ROOT/tools/test.sh"
JOBS=$(nproc 2> /dev/null || echo 2)
ALL_STAGES=(release asan static tsan valgrind windows fuzz python js)

PACKAGES=(
  cmake ninja-build g++ clang pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev libtiff-dev libgif-dev
  g++-mingw-w64-i686 g++-mingw-w64-x86-64
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  libclang-rt-14-dev valgrind
)
OPTIONAL_PACKAGES=(wine64 wine32:i386)
# For the python stage.
PYTHON_PACKAGES=(
  python3-dev python3-venv python3-pip python3-setuptools python3-wheel
  python3-numpy python3-pytest python3-tifffile python3-numcodecs python3-zarr
  python3-pil libtiff-tools
)
# For the js stage: the WebAssembly toolchain, the browser, and what the
# tests make their TIFFs with (npm too where there is none).
JS_PACKAGES=(emscripten chromium python3-pil libtiff-tools)

banner() {
  echo
  echo "=================================================================="
  echo "== $*"
  echo "=================================================================="
}

# ---------------------------------------------------------------- packages

package_installed() {
  [[ $(dpkg-query -W -f='${Status}' "$1" 2> /dev/null || true) == "install ok installed" ]]
}

ensure_packages() {
  banner "packages"
  if ! command -v dpkg-query > /dev/null; then
    echo "not a Debian system: assuming the build tools are installed"
    return 0
  fi
  local missing=() p
  for p in "${PACKAGES[@]}"; do
    package_installed "$p" || missing+=("$p")
  done
  local want_wine=0 optional=()
  if [[ ${CI:-} == true || ${RIVUROV_INSTALL_WINE:-0} == 1 ]]; then
    want_wine=1
    for p in "${OPTIONAL_PACKAGES[@]}"; do
      package_installed "$p" || optional+=("$p")
    done
  fi
  if [[ ${#missing[@]} -eq 0 && ${#optional[@]} -eq 0 ]]; then
    echo "all build packages are installed"
    return 0
  fi
  if [[ $(id -u) -ne 0 ]]; then
    if [[ ${#missing[@]} -gt 0 ]]; then
      echo "missing packages: ${missing[*]}" >&2
      echo "install them with:" >&2
      echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
      exit 1
    fi
    echo "optional packages not installed (not root): ${optional[*]}"
    return 0
  fi
  export DEBIAN_FRONTEND=noninteractive
  echo "installing: ${missing[*]} ${optional[*]}"
  # Packages of another architecture need it known to dpkg before the
  # package lists are read; if its lists cannot be had, it is dropped again
  # so that the build packages still install.
  local added_i386=0
  for p in "${optional[@]}"; do
    if [[ $p == *:i386 && " $(dpkg --print-foreign-architectures | tr '\n' ' ') " != *" i386 "* ]]; then
      if dpkg --add-architecture i386; then added_i386=1; else echo "could not add the i386 architecture"; fi
    fi
  done
  if ! apt-get update; then
    [[ $added_i386 -eq 1 ]] || exit 1
    echo "package lists with i386 could not be read: the i386 architecture is dropped again"
    dpkg --remove-architecture i386 || true
    apt-get update
  fi
  if [[ ${#missing[@]} -gt 0 ]]; then
    apt-get install -y --no-install-recommends "${missing[@]}"
  fi
  if [[ $want_wine -eq 1 && ${#optional[@]} -gt 0 ]]; then
    # One at a time, so that each word size gets its wine where it can.
    for p in "${optional[@]}"; do
      apt-get install -y --no-install-recommends "$p" ||
        echo "could not install $p: the Windows smoke test it serves will be skipped"
    done
  fi
}

# ------------------------------------------------------------------ stages
# Each stage runs in its own bash process (so that set -e holds inside it)
# and writes "passed failed skipped" to $RIVUROV_COUNTS/<stage>.

write_counts() {
  echo "$1 $2 $3" > "$RIVUROV_COUNTS/$STAGE"
}

# Runs ctest in a build directory and records its counts.
run_ctest() {
  local dir=$1 log=$1/ctest.log rc=0
  # A test that hangs is ended after RIVUROV_TEST_TIMEOUT seconds and fails.
  ctest --test-dir "$dir" --output-on-failure --no-tests=error --parallel "$JOBS" \
    --timeout "${RIVUROV_TEST_TIMEOUT:-300}" 2>&1 |
    tee "$log" || rc=$?
  local total failed skipped
  total=$(sed -n 's/.*tests passed, [0-9]\+ tests\? failed out of \([0-9]\+\).*/\1/p' "$log" | tail -n 1)
  failed=$(sed -n 's/.*tests passed, \([0-9]\+\) tests\? failed out of.*/\1/p' "$log" | tail -n 1)
  skipped=$(grep -c '(Skipped)$' "$log" || true)
  total=${total:-0}
  failed=${failed:-0}
  write_counts $((total - failed - skipped)) "$failed" "$skipped"
  return "$rc"
}

configure_build_test() {
  local dir=$1
  shift
  cmake -S "$ROOT" -B "$dir" -G Ninja "$@"
  cmake --build "$dir" --parallel "$JOBS"
  run_ctest "$dir"
}

stage_release() {
  configure_build_test "$ROOT/build-release" -DCMAKE_BUILD_TYPE=Release -DRIVUROV_WERROR=ON \
    -DRIVUROV_BUILD_BENCH=ON
  bench_smoke "$ROOT/build-release"
}

# The benchmark once through everything with its checks (decoded bytes as
# expected, each peer reading the other's streams), one iteration each;
# nothing is judged by time.
bench_smoke() {
  local bin=$1/bench/rivurov_bench log=$1/bench-smoke.log
  if [[ ! -x $bin ]]; then
    echo "SKIPPED: bench smoke (rivurov_bench not built: Google Benchmark or libtiff missing)"
    return 0
  fi
  echo "bench smoke: $bin --smoke"
  if ! "$bin" --smoke > "$log" 2>&1; then
    tail -n 40 "$log"
    echo "bench smoke: FAILED (log: $log)"
    return 1
  fi
  echo "bench smoke: OK ($(grep -c '^[a-z_]*/' "$log") benchmarks checked)"
}

stage_asan() {
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  configure_build_test "$ROOT/build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DRIVUROV_SANITIZE=address,undefined -DRIVUROV_WERROR=ON
}

stage_static() {
  configure_build_test "$ROOT/build-static" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=OFF -DRIVUROV_WERROR=ON
}

# Thread tests under ThreadSanitizer: any access to shared memory by two
# contexts on two threads is reported, and the run fails.
stage_tsan() {
  local dir=$ROOT/build-tsan log=$ROOT/build-tsan/tsan.log rc=0 prog
  export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
  cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DRIVUROV_SANITIZE=thread -DRIVUROV_WERROR=ON -DRIVUROV_BUILD_TOOLS=OFF
  cmake --build "$dir" --parallel "$JOBS" --target rivurov_tests rivurov_memory_tests
  : > "$log"
  for prog in "tests/rivurov_tests --gtest_filter=Threads.*" "tests/memory/rivurov_memory_tests"; do
    # shellcheck disable=SC2086
    "$dir"/$prog 2>&1 | tee -a "$log" || rc=1
  done
  local passed failed
  passed=$(sed -n 's/^\[  PASSED  \] \([0-9]\+\) tests\?\..*/\1/p' "$log" | awk '{ n += $1 } END { print n + 0 }')
  failed=$(grep -c '^\[  FAILED  \] [A-Za-z]' "$log" || true)
  if grep -q 'ThreadSanitizer' "$log"; then rc=1; fi
  [[ $rc -eq 0 || $failed -gt 0 ]] || failed=1
  write_counts "${passed:-0}" "$failed" 0
  return "$rc"
}

# The core tests under valgrind memcheck.
stage_valgrind() {
  local dir=$ROOT/build-valgrind log=$ROOT/build-valgrind/valgrind.log rc=0
  cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DRIVUROV_WERROR=ON -DRIVUROV_BUILD_TOOLS=OFF
  cmake --build "$dir" --parallel "$JOBS" \
    --target rivurov_tests rivurov_internal_tests rivurov_memory_tests
  bash "$ROOT/tools/run_valgrind.sh" "$dir" 2>&1 | tee "$log" || rc=$?
  local passed failed
  passed=$(sed -n 's/^run_valgrind: \([0-9]\+\) tests passed.*/\1/p' "$log")
  failed=$(grep -c '^valgrind: .*: FAIL' "$log" || true)
  [[ $rc -eq 0 || $failed -gt 0 ]] || failed=1
  write_counts "${passed:-0}" "$failed" 0
  return "$rc"
}

stage_windows() {
  local log=$RIVUROV_COUNTS/windows.log rc=0
  bash "$ROOT/tools/build_windows.sh" 2>&1 | tee "$log" || rc=$?
  local passed failed skipped
  passed=$(grep -cE '^check_exports: .*: OK$|^win_smoke: OK|^win_drive: OK|^c_header_check: ok' "$log" || true)
  failed=$(grep -cE '^check_exports: FAIL|^win_smoke: FAIL|^win_drive: FAIL: [0-9]|smoke run FAILED' "$log" || true)
  skipped=$(grep -c 'smoke run SKIPPED' "$log" || true)
  write_counts "$passed" "$failed" "$skipped"
  return "$rc"
}

stage_fuzz() {
  if [[ ! -f $ROOT/fuzz/CMakeLists.txt ]]; then
    echo "SKIPPED: fuzz/CMakeLists.txt does not exist"
    write_counts 0 0 1
    return 0
  fi
  local dir=$ROOT/build-fuzz
  # Static: the fuzz targets link their own copy of the code, and clang does
  # not put the sanitizer runtime into shared libraries (-z defs refuses).
  cmake -S "$ROOT" -B "$dir" -G Ninja -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DRIVUROV_BUILD_FUZZ=ON -DRIVUROV_SANITIZE=address,undefined \
    -DRIVUROV_BUILD_TESTS=OFF -DRIVUROV_BUILD_TOOLS=OFF -DRIVUROV_WERROR=ON
  cmake --build "$dir" --parallel "$JOBS"
  if [[ ! -f $ROOT/tools/run_fuzz.sh ]]; then
    echo "SKIPPED: fuzz targets built, but tools/run_fuzz.sh does not exist to run them"
    write_counts 0 0 1
    return 0
  fi
  export RIVUROV_FUZZ_SECONDS=${RIVUROV_FUZZ_SECONDS:-60}
  echo "running tools/run_fuzz.sh $dir (RIVUROV_FUZZ_SECONDS=$RIVUROV_FUZZ_SECONDS)"
  local rc=0
  bash "$ROOT/tools/run_fuzz.sh" "$dir" || rc=$?
  if [[ $rc -eq 0 ]]; then write_counts 1 0 0; else write_counts 0 1 0; fi
  return "$rc"
}

# The Python package: built as a wheel by Debian's python3 (setuptools,
# no package index), installed into a venv that sees Debian's packages, and
# tested with pytest.
stage_python() {
  local dir=$ROOT/build-python log=$ROOT/build-python/pytest.log rc=0
  local py=/usr/bin/python3 pip_args=(--no-build-isolation --no-index --no-deps --disable-pip-version-check -q)
  # (setuptools builds in python/build/: from scratch, so that nothing older
  # than the sources can pass for them.)
  rm -rf "$dir/venv" "$dir/wheels" "$ROOT/python/build"
  mkdir -p "$dir"
  "$py" -m venv --system-site-packages "$dir/venv"
  RIVUROV_BUILD_JOBS=$((JOBS < 8 ? JOBS : 8)) "$dir/venv/bin/pip" wheel "${pip_args[@]}" -w "$dir/wheels" "$ROOT/python"
  "$dir/venv/bin/pip" install "${pip_args[@]}" "$dir"/wheels/rivurov-*.whl
  (cd "$dir" && "$dir/venv/bin/python" -m pytest -rs -p no:cacheprovider "$ROOT/python/tests") 2>&1 |
    tee "$log" || rc=$?
  local summary passed failed skipped
  summary=$(tail -n 1 "$log")
  passed=$(grep -o '[0-9]\+ passed' <<< "$summary" | grep -o '[0-9]\+' || true)
  failed=$(grep -o '[0-9]\+ \(failed\|errors\?\)' <<< "$summary" 2> /dev/null | awk '{ n += $1 } END { print n + 0 }' || true)
  skipped=$(grep -o '[0-9]\+ skipped' <<< "$summary" | grep -o '[0-9]\+' || true)
  passed=${passed:-0} failed=${failed:-0} skipped=${skipped:-0}
  [[ $rc -eq 0 || $failed -gt 0 ]] || failed=1

  # The extension under the sanitizers (the interpreter is not built with
  # them: the runtimes are preloaded, and Python's own leaks not counted).
  local asan=$dir/asan arc=0
  rm -rf "$asan"
  (cd "$ROOT/python" && RIVUROV_BUILD_JOBS=$((JOBS < 8 ? JOBS : 8)) \
    CFLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all" \
    LDFLAGS="-fsanitize=address,undefined" \
    "$py" setup.py -q build_ext --build-lib "$asan/lib" --build-temp "$asan/tmp") > "$asan.log" 2>&1 ||
    { tail -n 20 "$asan.log"; arc=1; }
  if [[ $arc -eq 0 ]]; then
    cp "$ROOT"/python/rivurov/*.py "$asan/lib/rivurov/"
    (cd "$dir" && ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)" \
      PYTHONPATH="$asan/lib" "$dir/venv/bin/python" -m pytest -q -p no:cacheprovider "$ROOT/python/tests") 2>&1 |
      tee "$asan/pytest.log" || arc=$?
  fi
  if [[ $arc -eq 0 ]] && grep -q "$asan/lib/rivurov" <(cd "$dir" && PYTHONPATH="$asan/lib" ASAN_OPTIONS=detect_leaks=0 \
    LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)" \
    "$dir/venv/bin/python" -c 'import rivurov; print(rivurov._rivurov.__file__)' 2>&1); then
    echo "python: the tests pass with the extension under ASan+UBSan"
    passed=$((passed + 1))
  else
    echo "python: FAILED under ASan+UBSan (log: $asan/pytest.log)"
    failed=$((failed + 1))
    rc=1
  fi

  # The benchmark once through with its checks (decoded data as expected,
  # Pillow and rivurov agreeing); nothing is judged by time.
  if (cd "$dir" && "$dir/venv/bin/python" "$ROOT/bench/python_bench.py" --smoke > "$dir/bench-smoke.log" 2>&1); then
    echo "python: bench smoke OK"
    passed=$((passed + 1))
  else
    tail -n 20 "$dir/bench-smoke.log"
    echo "python: bench smoke FAILED (log: $dir/bench-smoke.log)"
    failed=$((failed + 1))
    rc=1
  fi

  # Another python3 first on PATH (a pyenv one, say): the package must
  # build with whatever it has; the tests run where it has pytest.
  local other
  other=$(command -v python3 || true)
  if [[ -n $other && $(readlink -f "$other") != $(readlink -f "$py") ]] &&
    "$other" -c 'import sys; sys.exit(0 if sys.version_info >= (3, 8) else 1)' 2> /dev/null; then
    echo "python: also with $other ($("$other" --version 2>&1))"
    rm -rf "$dir/venv-other"
    if "$other" -m venv "$dir/venv-other" &&
      RIVUROV_BUILD_JOBS=$((JOBS < 8 ? JOBS : 8)) "$dir/venv-other/bin/pip" install "${pip_args[@]}" "$ROOT/python" &&
      (cd "$dir" && "$dir/venv-other/bin/python" -c \
        'import rivurov; s = bytes(range(256)) * 99; assert rivurov.decode(rivurov.encode(s)) == s; print("rivurov", rivurov.__version__, "works")'); then
      passed=$((passed + 1))
      # Without a pytest of its own it borrows Debian's (pure Python), and
      # nothing else of Debian's: what it lacks (numpy, say) is skipped.
      local borrowed=$dir/pytest-only m
      rm -rf "$borrowed"
      mkdir -p "$borrowed"
      for m in pytest _pytest pluggy iniconfig py.py attr attrs packaging exceptiongroup tomli; do
        [[ -e /usr/lib/python3/dist-packages/$m ]] && ln -s "/usr/lib/python3/dist-packages/$m" "$borrowed/$m"
      done
      if (cd "$dir" && PYTHONPATH=$borrowed "$dir/venv-other/bin/python" -c 'import pytest' 2> /dev/null); then
        local olog=$dir/pytest-other.log orc=0 oskipped
        (cd "$dir" && PYTHONPATH=$borrowed "$dir/venv-other/bin/python" -m pytest -q -rs -p no:cacheprovider \
          "$ROOT/python/tests") 2>&1 | tee "$olog" || orc=$?
        [[ $orc -eq 0 ]] || failed=$((failed + 1))
        oskipped=$(tail -n 1 "$olog" | grep -o '[0-9]\+ skipped' | grep -o '[0-9]\+' || true)
        skipped=$((skipped + ${oskipped:-0}))
      else
        echo "SKIPPED: the tests with $other (no pytest for it)"
        skipped=$((skipped + 1))
      fi
    else
      echo "python: FAILED to build or run the package with $other"
      failed=$((failed + 1))
      rc=1
    fi
  fi
  write_counts "$passed" "$failed" "$skipped"
  [[ $failed -eq 0 ]] || rc=1
  return "$rc"
}

# The npm package: its dependencies from the lock file (npm ci), the
# WebAssembly module, the Node tests, the Chromium tests.
stage_js() {
  local log=$RIVUROV_COUNTS/js.log rc=0
  cd "$ROOT/js"
  npm ci --no-audit --no-fund
  RIVUROV_JOBS=$JOBS npm run build
  : > "$log"
  npm test 2>&1 | tee -a "$log" || rc=1
  npm run test:browser 2>&1 | tee -a "$log" || rc=1
  # node --test's closing lines ("# pass N" from the TAP reporter, "ℹ pass N" from the default one).
  local passed failed skipped
  passed=$(sed -n 's/^\(#\|ℹ\) pass \([0-9]\+\)$/\2/p' "$log" | awk '{ n += $1 } END { print n + 0 }')
  failed=$(sed -n 's/^\(#\|ℹ\) fail \([0-9]\+\)$/\2/p' "$log" | awk '{ n += $1 } END { print n + 0 }')
  skipped=$(sed -n 's/^\(#\|ℹ\) skipped \([0-9]\+\)$/\2/p' "$log" | awk '{ n += $1 } END { print n + 0 }')
  [[ $rc -eq 0 || $failed -gt 0 ]] || failed=1
  write_counts "$passed" "$failed" "$skipped"
  return "$rc"
}

# ------------------------------------------------------------------- main

main() {
  if [[ ${1:-} == --stage ]]; then
    STAGE=$2
    cd "$ROOT"
    "stage_$STAGE"
    return 0
  fi

  local stages=() arg
  for arg in "$@"; do
    case $arg in
      release | asan | static | tsan | valgrind | windows | fuzz | python | js) stages+=("$arg") ;;
      -h | --help)
        sed -n '2,/^set -euo pipefail/{/^set -euo/!p}' "$SELF"
        return 0
        ;;
      *)
        echo "test.sh: unknown stage '$arg' (stages: ${ALL_STAGES[*]})" >&2
        return 2
        ;;
    esac
  done
  [[ ${#stages[@]} -gt 0 ]] || stages=("${ALL_STAGES[@]}")

  local started=$SECONDS
  if [[ " ${stages[*]} " == *" python "* ]]; then PACKAGES+=("${PYTHON_PACKAGES[@]}"); fi
  if [[ " ${stages[*]} " == *" js "* ]]; then
    PACKAGES+=("${JS_PACKAGES[@]}")
    command -v npm > /dev/null || PACKAGES+=(npm)
  fi
  ensure_packages

  RIVUROV_COUNTS=$(mktemp -d)
  export RIVUROV_COUNTS JOBS
  trap 'rm -rf "$RIVUROV_COUNTS"' EXIT

  echo "repository: $ROOT; parallel jobs: $JOBS; stages: ${stages[*]}"
  local results=() stage t0 rc p f s status
  local total_passed=0 total_failed=0 total_skipped=0 any_failed=0
  for stage in "${stages[@]}"; do
    banner "stage: $stage"
    t0=$SECONDS
    rc=0
    bash "$SELF" --stage "$stage" || rc=$?
    p=0 f=0 s=0
    if [[ -f $RIVUROV_COUNTS/$stage ]]; then read -r p f s < "$RIVUROV_COUNTS/$stage"; fi
    if [[ $rc -ne 0 ]]; then
      any_failed=1
      [[ $f -gt 0 ]] || f=1 # the stage itself failed (configure or build)
      status=FAILED
    elif [[ $p -eq 0 && $s -gt 0 ]]; then
      status=SKIPPED
    else
      status=OK
    fi
    total_passed=$((total_passed + p))
    total_failed=$((total_failed + f))
    total_skipped=$((total_skipped + s))
    results+=("$(printf '%-8s %-8s %4d passed %3d failed %3d skipped  (%ds)' \
      "$stage" "$status" "$p" "$f" "$s" $((SECONDS - t0)))")
  done

  banner "summary ($((SECONDS - started))s)"
  printf '  %s\n' "${results[@]}"
  echo
  echo "summary: $total_passed passed, $total_failed failed, $total_skipped skipped"
  return "$any_failed"
}

# The whole script is read before anything runs, so editing it (or a checkout
# that changes it) while it runs cannot derail the run.
main "$@"; exit $?

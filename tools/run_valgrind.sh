#!/usr/bin/env bash
# Runs the core test programs under valgrind memcheck.
#
#   tools/run_valgrind.sh BUILD_DIR
#
# BUILD_DIR is a build with the tests and without sanitizers (RelWithDebInfo
# gives readable reports). The programs: tests/rivurov_tests (split into
# ${JOBS:-nproc} shards that run side by side), tests/rivurov_internal_tests
# and tests/memory/rivurov_memory_tests. A run passes when its tests pass
# and memcheck reports no error: no invalid read or write, no use of an
# uninitialised value, no definite or indirect leak. One line per run,
# "valgrind: <program> [shard]: OK|FAIL ...", then a summary; the exit code
# is non-zero when any run failed. Logs: BUILD_DIR/valgrind/.
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
jobs=${JOBS:-$(nproc 2> /dev/null || echo 2)}
logs=$build/valgrind
mkdir -p "$logs"
rm -f "$logs"/*.log

if ! command -v valgrind > /dev/null; then
  echo "run_valgrind: SKIPPED, valgrind is not installed"
  exit 0
fi

# Tests left out, with the reason:
#   Threads.* run many threads, which valgrind runs one at a time: slow, and
#   the ThreadSanitizer stage of tools/test.sh is where they belong.
exclude='Threads.*'

vg=(valgrind --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect
  --errors-for-leak-kinds=definite,indirect --track-origins=yes --num-callers=30)

pids=()
names=()
start() {
  local name=$1
  shift
  names+=("$name")
  ("$@" > "$logs/$name.log" 2>&1) &
  pids+=($!)
}

for ((i = 0; i < jobs; i++)); do
  start "rivurov_tests-$i" env GTEST_TOTAL_SHARDS="$jobs" GTEST_SHARD_INDEX="$i" \
    "${vg[@]}" "$build/tests/rivurov_tests" --gtest_filter="-$exclude"
done
start rivurov_internal_tests "${vg[@]}" "$build/tests/rivurov_internal_tests"
if [[ -x $build/tests/memory/rivurov_memory_tests ]]; then
  start rivurov_memory_tests "${vg[@]}" "$build/tests/memory/rivurov_memory_tests"
fi

status=0
passed=0
for k in "${!pids[@]}"; do
  rc=0
  wait "${pids[$k]}" || rc=$?
  log=$logs/${names[$k]}.log
  n=$(sed -n 's/^\[  PASSED  \] \([0-9]\+\) tests\?\..*/\1/p' "$log" | tail -n 1)
  n=${n:-0}
  errors=$(sed -n 's/.*ERROR SUMMARY: \([0-9]\+\) errors.*/\1/p' "$log" | tail -n 1)
  if [[ $rc -eq 0 ]]; then
    echo "valgrind: ${names[$k]}: OK ($n tests, ${errors:-0} memcheck errors)"
    passed=$((passed + n))
  else
    echo "valgrind: ${names[$k]}: FAIL (exit $rc, ${errors:-?} memcheck errors; log $log)"
    grep -E '^==[0-9]+== (Invalid|Conditional|Use of|Syscall|[0-9,]+ bytes in)|^\[  FAILED  \]' "$log" | head -n 20 || true
    status=1
  fi
done
echo "run_valgrind: $passed tests passed under memcheck"
exit $status

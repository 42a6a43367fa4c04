#!/usr/bin/env bash
# Run the libFuzzer targets for a while each.
#
#   tools/run_fuzz.sh BUILD_DIR
#
# BUILD_DIR is a clang build with RIVUROV_BUILD_FUZZ=ON; when it has not
# been configured yet it is configured here (clang, address and undefined
# behaviour sanitizers, no tests). Each target runs for
# ${RIVUROV_FUZZ_SECONDS:-60} seconds on a corpus kept in
# BUILD_DIR/fuzz-corpus/<target>, started from fuzz/seeds. Crash inputs go
# to BUILD_DIR/fuzz-artifacts. Exits non-zero when a target finds a crash,
# a leak, a timeout or a failed check.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
seconds=${RIVUROV_FUZZ_SECONDS:-60}

if ! command -v clang++ >/dev/null 2>&1; then
  echo "run_fuzz: SKIPPED, clang++ is not installed (the fuzz targets need libFuzzer)"
  exit 0
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  generator=()
  command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
  cmake -S "$root" -B "$build" "${generator[@]}" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DRIVUROV_BUILD_FUZZ=ON -DRIVUROV_SANITIZE=address,undefined \
    -DRIVUROV_BUILD_TESTS=OFF -DRIVUROV_BUILD_TOOLS=OFF
fi
cmake --build "$build" --target fuzz_decode fuzz_roundtrip
# The differential targets exist where libtiff and giflib are installed.
diff_targets=()
for t in fuzz_diff_libtiff fuzz_diff_giflib; do
  if cmake --build "$build" --target "$t" > /dev/null 2>&1; then
    diff_targets+=("$t")
  else
    echo "== $t: SKIPPED (not configured: its peer library is not installed)"
  fi
done
build=$(cd "$build" && pwd)

mkdir -p "$build/fuzz-artifacts"
status=0
run() {
  local target=$1 seeds=$2 maxlen=$3
  local corpus="$build/fuzz-corpus/$target"
  mkdir -p "$corpus"
  echo "== $target: ${seconds}s, max_len $maxlen"
  if ! "$build/fuzz/$target" "$corpus" "$root/fuzz/seeds/$seeds" \
      -max_total_time="$seconds" -max_len="$maxlen" -timeout=60 -rss_limit_mb=4096 \
      -artifact_prefix="$build/fuzz-artifacts/$target-" -print_final_stats=1; then
    echo "== $target FAILED; inputs in $build/fuzz-artifacts/" >&2
    status=1
  fi
}
run fuzz_decode decode 70000
run fuzz_roundtrip roundtrip 20000
for t in "${diff_targets[@]}"; do
  run "$t" "${t#fuzz_}" 65540
done
if [ $status -eq 0 ]; then
  echo "run_fuzz: $((2 + ${#diff_targets[@]})) targets ran ${seconds}s each without a finding"
fi
exit $status

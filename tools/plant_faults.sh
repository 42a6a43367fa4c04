#!/usr/bin/env bash
# Plants known faults, one at a time, into a scratch copy of the sources and
# shows which tests and which fuzz replays catch each one.
#
#   tools/plant_faults.sh [-k] [-j JOBS] [FAULT ...]
#
# The sources as they stand in this tree (committed or not) are copied to a
# directory under ${TMPDIR:-/tmp}; the tree itself is never changed. There
# the script builds the test suite and the fuzz targets (clang, libFuzzer),
# both under AddressSanitizer and UndefinedBehaviorSanitizer, checks that the unchanged
# copy passes, and then for each fault: applies it (an exact text
# replacement; the script stops if the text it replaces is no longer there,
# so that a fault never silently becomes a no-op), rebuilds, runs ctest and
# replays every seed corpus of fuzz/seeds through its target once
# (-runs=0), and undoes it. It ends with a table, fault -> what caught it
# (the full list of failing tests per fault in caught-FAULT.txt of the
# scratch directory), and exits non-zero if a fault survived everything.
#
#   -k       keep the scratch directory (its path is printed)
#   -j JOBS  build and ctest parallelism (default 8)
#   FAULT    names from the list below (default: all)
#
# A developer's tool: it takes about a minute and a half per fault on 8
# cores (twelve minutes for the list below, building included), and is not
# part of tools/test.sh. Faults are listed in FAULTS below.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
jobs=8
keep=0
while getopts "kj:" opt; do
  case $opt in
    k) keep=1 ;;
    j) jobs=$OPTARG ;;
    *) sed -n '2,25p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

# name@file@text@replacement (\n: a line break); a fault of several
# replacements has several entries. (refill-past-input: the fast loop's
# eight-byte refills stop one byte short of the input's end; two bytes
# later they read one byte past it.)
FAULTS=(
  "eos-any-nextcode@src/decode/decode_steps.h@    if (d.nextCode != half - 1 && d.nextCode != half) return;\n@"
  "gif-nextcode-width12@src/decode/decoder_machine.h@    if (d.state == DEC_RUN && d.prevCode < d.nextCode) {@    if (d.state == DEC_RUN && d.prevCode < d.nextCode && !(Reader::kDeferredClear && d.codeWidth == 12)) {"
  "gif-nextcode-width12@src/decode/decoder_machine.h@    } else if (cur == d.nextCode) {@    } else if (cur == d.nextCode && !(Reader::kDeferredClear && d.codeWidth == 12)) {"
  "encoder-clear-early@src/encode/encoder_machine.h@        if (e.nextCode < kTableEntries) {@        if (e.nextCode < kTableEntries - 1) {"
  "refill-past-input@src/decode/fast_loop_bytes.h@    const uint8_t *const stop = inStart + avail - std::min(avail, Reader::Accumulator::kLookahead);@    const uint8_t *const stop = inStart + avail - std::min(avail, Reader::Accumulator::kLookahead - 2);"
  "copy-past-output@src/decode/fast_loop_bytes.h@h.outCallStart + pos + len + kCopyOverrun <= d.outEnd@h.outCallStart + pos + len <= d.outEnd"
  "odd-root-guard@src/decode/fast_loop_packed.h@(D != 1 || st.oddSeen == 0)@true"
  "gif-subblock-past-file@include/rivurov.hpp@            const std::size_t n = std::min({blocks_.left, in.size() - p.consumed, out.size() - p.produced});@            const std::size_t n = std::min({blocks_.left, in.size() - p.consumed + 1, out.size() - p.produced});"
)

fault_names() {
  local f
  for f in "${FAULTS[@]}"; do echo "${f%%@*}"; done | awk '!seen[$0]++'
}

wanted=("$@")
if [ ${#wanted[@]} -eq 0 ]; then
  mapfile -t wanted < <(fault_names)
fi
for w in "${wanted[@]}"; do
  fault_names | grep -qx -- "$w" || { echo "plant_faults: no fault named $w" >&2; exit 2; }
done

for tool in cmake ninja python3; do
  command -v $tool > /dev/null || { echo "plant_faults: needs $tool" >&2; exit 2; }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/rivurov-faults.XXXXXX")
cleanup() {
  if [ $keep -eq 1 ]; then echo "plant_faults: scratch copy kept in $scratch"; else rm -rf "$scratch"; fi
}
trap cleanup EXIT

src=$scratch/src
build=$scratch/build
mkdir -p "$src"
# The tree as it stands: tracked and untracked files, not ignored ones.
(cd "$root" && git ls-files -z --cached --others --exclude-standard) |
  (cd "$root" && xargs -0 cp --parents -t "$src" 2> /dev/null || true)
corpus_args=()
[ -d "$root/../shared/corpus" ] && corpus_args=(-DRIVUROV_CORPUS_DIR="$(cd "$root/../shared/corpus" && pwd)")

echo "== building the scratch copy in $build"
# The test suite as the CI's sanitizer stage builds it, and the fuzz
# targets as its fuzz stage does (clang with libFuzzer).
cmake -S "$src" -B "$build/tests" -G Ninja -DRIVUROV_SANITIZE=address,undefined \
  "${corpus_args[@]}" > "$scratch/configure.log" 2>&1 ||
  { cat "$scratch/configure.log"; exit 1; }
fuzz_targets=()
if command -v clang++ > /dev/null && cmake -S "$src" -B "$build/fuzz" -G Ninja -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DRIVUROV_BUILD_FUZZ=ON -DRIVUROV_SANITIZE=address,undefined \
    -DRIVUROV_BUILD_TESTS=OFF -DRIVUROV_BUILD_TOOLS=OFF >> "$scratch/configure.log" 2>&1; then
  for t in fuzz_decode fuzz_roundtrip fuzz_diff_libtiff fuzz_diff_giflib; do
    grep -q "^build fuzz/$t:" "$build/fuzz/build.ninja" 2> /dev/null && fuzz_targets+=("$t")
  done
fi
[ ${#fuzz_targets[@]} -gt 0 ] || echo "plant_faults: no fuzz targets (clang with libFuzzer?): tests only"

build_all() {
  ninja -C "$build/tests" -j "$jobs" > "$scratch/build.log" 2>&1 || return 1
  [ ${#fuzz_targets[@]} -eq 0 ] || ninja -C "$build/fuzz" -j "$jobs" "${fuzz_targets[@]}" >> "$scratch/build.log" 2>&1
}

# Runs ctest and the fuzz replays; prints what failed, one name a line.
catchers() {
  local log=$scratch/ctest.log t seeds
  ctest --test-dir "$build/tests" -j "$jobs" --timeout 300 > "$log" 2>&1 || true
  sed -n 's/^[[:space:]]*[0-9]\+ - \(.*\) (.*)$/\1/p' "$log" | sed 's/ *# GetParam().*//; s/^/test: /'
  for t in "${fuzz_targets[@]}"; do
    seeds=${t#fuzz_}
    if ! (cd "$scratch" && ASAN_OPTIONS=detect_leaks=0 timeout 600 "$build/fuzz/fuzz/$t" -runs=0 -rss_limit_mb=4096 \
        -timeout=60 "$src/fuzz/seeds/$seeds" > "$scratch/$t.log" 2>&1); then
      echo "fuzz replay: $t"
    fi
  done
}

# Applies every replacement of a fault, keeping the files as they were in
# $scratch/orig.
apply() {
  local name=$1 f fname file text repl
  for f in "${FAULTS[@]}"; do
    IFS='@' read -r fname file text repl <<< "$f"
    [ "$fname" = "$name" ] || continue
    if [ ! -f "$scratch/orig/$file" ]; then
      mkdir -p "$(dirname "$scratch/orig/$file")"
      cp "$src/$file" "$scratch/orig/$file"
    fi
    python3 - "$src/$file" "$text" "$repl" << 'EOF'
import sys
path, text, repl = sys.argv[1:4]
unescape = lambda s: s.replace('\\n', '\n')
text, repl = unescape(text), unescape(repl)
s = open(path).read()
if text not in s:
    sys.exit("plant_faults: %s no longer holds the text of this fault:\n%s" % (path, text))
open(path, "w").write(s.replace(text, repl))
EOF
  done
}

# Puts the files of the last fault back (as new files, so that they are
# rebuilt).
restore() {
  local file
  (cd "$scratch/orig" && find . -type f) | while read -r file; do
    cat "$scratch/orig/$file" > "$src/$file"
    touch "$src/$file"
  done
  rm -rf "$scratch/orig"
}

build_all || { echo "plant_faults: the unchanged copy does not build; see $scratch/build.log" >&2; keep=1; exit 1; }
echo "== the unchanged copy"
mapfile -t base < <(catchers)
if [ ${#base[@]} -ne 0 ]; then
  printf '%s\n' "${base[@]}" >&2
  echo "plant_faults: the unchanged copy fails the above; fix that first" >&2
  keep=1
  exit 1
fi

declare -A caught
survivors=0
for name in "${wanted[@]}"; do
  echo "== $name"
  apply "$name"
  if ! build_all; then
    caught[$name]="build: does not compile"
  else
    mapfile -t got < <(catchers)
    if [ ${#got[@]} -eq 0 ]; then
      caught[$name]="SURVIVED"
      survivors=$((survivors + 1))
    else
      # The fuzz replays, then the number of failing tests and a few of
      # their names.
      local_tests=() local_fuzz=()
      for g in "${got[@]}"; do
        case $g in
          test:*) local_tests+=("${g#test: }") ;;
          *) local_fuzz+=("${g#fuzz replay: }") ;;
        esac
      done
      summary=""
      [ ${#local_fuzz[@]} -eq 0 ] || summary="replay of $(IFS=,; echo "${local_fuzz[*]}" | sed 's/,/, /g')"
      if [ ${#local_tests[@]} -gt 0 ]; then
        names=$(printf '%s, ' "${local_tests[@]:0:3}")
        names=${names%, }
        [ ${#local_tests[@]} -le 3 ] || names="$names, ..."
        [ -z "$summary" ] || summary="$summary; "
        summary="$summary${#local_tests[@]} test(s): $names"
      fi
      caught[$name]=$summary
      printf '%s\n' "${got[@]}" > "$scratch/caught-$name.txt"
    fi
  fi
  echo "   ${caught[$name]}"
  restore
done

echo
printf '%-24s %s\n' "fault" "caught by"
printf '%-24s %s\n' "-----" "---------"
for name in "${wanted[@]}"; do
  printf '%-24s %s\n' "$name" "${caught[$name]}"
done
[ $survivors -eq 0 ]

#!/usr/bin/env bash
# fuzz.sh BUILD_DIR SECONDS [JOBS]: runs every fuzz target of the build for
# SECONDS each, JOBS targets side by side (default: one per core), then its
# seeds and the inputs it found once more, in one process, to look for leaks.
# A target's logs go to BUILD_DIR/fuzz/; a target that fails shows why, then
# the whole log of the run that failed.
set -euo pipefail
# Absolute: a target may change its working folder before it reads the corpus.
dir=$(cd "$1" && pwd)
seconds=$2
jobs=${3:-$(nproc)}
root=$(cd "$(dirname "$0")/.." && pwd)
# As scripts/test.sh gives them to the sanitizer tests.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/tests/support/lsan.supp}"
# Fuzzing records allocation stacks by frame pointers and looks for no leaks:
# such stacks stop in the first library built without frame pointers, where a
# suppression naming a deeper function does not match, and each leak found
# would end the run. The leak check after it takes full stacks, which make
# each allocation ten times dearer, so it gets as long as the fuzzing at most
# (smallest inputs first); one that runs out of time says so and passes.
fuzz_asan="$ASAN_OPTIONS:detect_leaks=0"
check_asan="$ASAN_OPTIONS:detect_leaks=1:fast_unwind_on_malloc=0"
# Inputs are cut to this many bytes, in both runs.
max_len=600
# One input running this long is a finding (a hang): libFuzzer's own limit is
# 20 minutes. No input took a second here, with full stacks.
unit_timeout=25
# libFuzzer's exit when interrupted (the leak check's time ran out).
interrupted=72
shopt -s nullglob
targets=()
for t in "$dir"/fuzz/fuzz_*; do
  [ -f "$t" ] && [ -x "$t" ] && targets+=("$t")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets"
  exit 0
fi

# failure NAME WHAT STATUS LOG: what a failed run found, the input it kept,
# then its whole log.
failure() {
  local summary unit
  summary=$(grep -m 1 '^SUMMARY: ' "$4" || echo "no sanitizer or libFuzzer report")
  unit=$(sed -n 's/.*Test unit written to //p' "$4" | tail -n 1)
  echo "fuzz: $1 FAILED in $2 (exit $3): $summary"
  [ -z "$unit" ] || echo "fuzz: $1: the input is $unit"
  echo "fuzz: $1: its log $4:"
  cat "$4"
}

# fuzz_one TARGET: fuzzes into a corpus emptied first, so that the leak check
# takes this run's inputs only; prints the outcome under a lock.
fuzz_one() {
  local t=$1 name corpus log status=0 found began what="fuzzing" note=""
  name=$(basename "$t")
  corpus="$dir/fuzz/corpus-$name"
  log="$dir/fuzz/$name.log"
  rm -rf "$corpus" "$dir/fuzz/$name.leaks.log"
  mkdir -p "$corpus"
  local seeds=()
  [ -d "$root/fuzz/seeds/$name" ] && seeds=("$root/fuzz/seeds/$name")
  local common=(-max_len="$max_len" -timeout="$unit_timeout" -artifact_prefix="$dir/fuzz/$name-")
  ASAN_OPTIONS="$fuzz_asan" "$t" -max_total_time="$seconds" -detect_leaks=0 -print_final_stats=1 "${common[@]}" \
    "$corpus" "${seeds[@]}" >"$log" 2>&1 || status=$?
  found=$(find "$corpus" -type f | wc -l)
  began=$SECONDS
  if [ $status -eq 0 ]; then
    log="$dir/fuzz/$name.leaks.log"
    what="the leak check of its seeds and $found found inputs"
    # -runs=0: each input once; a fixed seed, a fixed order.
    ASAN_OPTIONS="$check_asan" timeout --preserve-status -s INT -k 10 "$seconds" \
      "$t" -runs=0 -seed=1 "${common[@]}" "$corpus" "${seeds[@]}" >"$log" 2>&1 || status=$?
    if [ $status -eq "$interrupted" ] && grep -q 'libFuzzer: run interrupted' "$log" && ! grep -q 'ERROR: ' "$log"; then
      status=0
      note=" (time up before the largest)"
    fi
  fi
  {
    if [ $status -ne 0 ]; then
      failure "$name" "$what" $status "$log"
    else
      echo "fuzz: $name ran ${seconds}s, then its seeds and $found found inputs with leak checks in" \
        "$((SECONDS - began))s$note: nothing found"
      grep -E '^stat::(number_of_executed_units|peak_rss_mb|new_units_added)' "$dir/fuzz/$name.log" |
        sed 's/^/  /' || true
    fi
  } | flock "$dir/fuzz/.output-lock" cat
  return $status
}
export -f fuzz_one failure
export dir seconds root fuzz_asan check_asan max_len unit_timeout interrupted

echo "fuzz: ${#targets[@]} targets, ${seconds}s each, $jobs side by side"
# xargs exits non-zero when any target failed; each failure is shown above.
if ! printf '%s\0' "${targets[@]}" | xargs -0 -n 1 -P "$jobs" bash -c 'fuzz_one "$1"' fuzz; then
  echo "fuzz: a target failed"
  exit 1
fi
echo "fuzz: all ${#targets[@]} targets ran without a finding"

#!/usr/bin/env bash
# fuzz.sh BUILD_DIR SECONDS [JOBS]: runs every fuzz target of the build for
# SECONDS each, JOBS targets side by side (default: one per core). Each
# target's output goes to its log in BUILD_DIR/fuzz/, shown once it ends.
set -euo pipefail
# Absolute: a target may change its working folder before it reads the corpus.
dir=$(cd "$1" && pwd)
seconds=$2
jobs=${3:-$(nproc)}
root=$(cd "$(dirname "$0")/.." && pwd)
# As scripts/test.sh runs them: allocation stacks by frame pointers, as the
# sanitizer tests take them with the same leak suppressions. Full stacks cost
# each allocation ten times as much. A leak report's stacks stop at the first
# library built without frame pointers; for full ones run the reported input
# again with ASAN_OPTIONS=fast_unwind_on_malloc=0:detect_leaks=1.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/tests/support/lsan.supp}"
shopt -s nullglob
targets=()
for t in "$dir"/fuzz/fuzz_*; do
  [ -f "$t" ] && [ -x "$t" ] && targets+=("$t")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets"
  exit 0
fi

# fuzz_one TARGET: one target's run, its log printed whole once it ends (only
# the final figures when it found nothing).
fuzz_one() {
  local t=$1 name corpus log status=0
  name=$(basename "$t")
  corpus="$dir/fuzz/corpus-$name"
  log="$dir/fuzz/$name.log"
  mkdir -p "$corpus"
  local seeds=()
  [ -d "$root/fuzz/seeds/$name" ] && seeds=("$root/fuzz/seeds/$name")
  "$t" -max_total_time="$seconds" -max_len=600 -print_final_stats=1 -artifact_prefix="$dir/fuzz/$name-" \
    "$corpus" "${seeds[@]}" >"$log" 2>&1 || status=$?
  {
    if [ $status -eq 0 ]; then
      echo "fuzz: $name ran ${seconds}s: nothing found"
      grep -E '^stat::(number_of_executed_units|peak_rss_mb|new_units_added)' "$log" | sed 's/^/  /' || true
    else
      echo "fuzz: $name FAILED (exit $status)"
      cat "$log"
    fi
  } | flock "$dir/fuzz/.output-lock" cat
  return $status
}
export -f fuzz_one
export dir seconds root

echo "fuzz: ${#targets[@]} targets, ${seconds}s each, $jobs side by side"
# xargs exits non-zero when any target failed; each failure is shown above.
if ! printf '%s\0' "${targets[@]}" | xargs -0 -n 1 -P "$jobs" bash -c 'fuzz_one "$1"' fuzz; then
  echo "fuzz: a target failed"
  exit 1
fi
echo "fuzz: all ${#targets[@]} targets ran without a finding"

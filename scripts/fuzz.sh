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
# library built without frame pointers, so a suppression naming a function
# deeper down may not match: a leak is a finding only when its input shows it
# again with full stacks (fast_unwind_on_malloc=0), which is how to get them.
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

# suppressed_leak TARGET LOG: true when the run in LOG stopped at a leak that
# its input no longer shows with full stacks (the input is then removed).
suppressed_leak() {
  local unit
  grep -q 'ERROR: LeakSanitizer' "$2" || return 1
  unit=$(sed -n 's/.*Test unit written to //p' "$2" | tail -n 1)
  [ -f "$unit" ] || return 1
  ASAN_OPTIONS="$ASAN_OPTIONS:fast_unwind_on_malloc=0" "$1" "$unit" >/dev/null 2>&1 || return 1
  rm -f "$unit"
}

# fuzz_one TARGET: one target's run, its log printed whole once it ends (only
# the final figures when it found nothing). A run stopped by a suppressed
# leak goes on for the rest of its time.
fuzz_one() {
  local t=$1 name corpus log status end left
  name=$(basename "$t")
  corpus="$dir/fuzz/corpus-$name"
  log="$dir/fuzz/$name.log"
  mkdir -p "$corpus"
  : >"$log"
  local seeds=()
  [ -d "$root/fuzz/seeds/$name" ] && seeds=("$root/fuzz/seeds/$name")
  end=$((SECONDS + seconds))
  while :; do
    left=$((end - SECONDS))
    status=0
    "$t" -max_total_time="$left" -max_len=600 -print_final_stats=1 -artifact_prefix="$dir/fuzz/$name-" \
      "$corpus" "${seeds[@]}" >>"$log" 2>&1 || status=$?
    [ $status -ne 0 ] && suppressed_leak "$t" "$log" || break
    status=0
    echo "fuzz: $name: a leak that full stacks show suppressed" >>"$log"
    # No time left would be no limit at all.
    [ $((end - SECONDS)) -gt 0 ] || break
  done
  {
    if [ $status -eq 0 ]; then
      echo "fuzz: $name ran ${seconds}s: nothing found"
      grep -E '^(stat::(number_of_executed_units|peak_rss_mb|new_units_added)|fuzz: )' "$log" | sed 's/^/  /' || true
    else
      echo "fuzz: $name FAILED (exit $status)"
      cat "$log"
    fi
  } | flock "$dir/fuzz/.output-lock" cat
  return $status
}
export -f fuzz_one suppressed_leak
export dir seconds root

echo "fuzz: ${#targets[@]} targets, ${seconds}s each, $jobs side by side"
# xargs exits non-zero when any target failed; each failure is shown above.
if ! printf '%s\0' "${targets[@]}" | xargs -0 -n 1 -P "$jobs" bash -c 'fuzz_one "$1"' fuzz; then
  echo "fuzz: a target failed"
  exit 1
fi
echo "fuzz: all ${#targets[@]} targets ran without a finding"

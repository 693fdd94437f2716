#!/usr/bin/env bash
# Builds everything and runs all tests: once in a normal build by gcc,
# Debian's own compiler (a plain cmake build uses it), once in an instrumented
# build by clang (AddressSanitizer and UndefinedBehaviorSanitizer) that also
# holds the fuzz targets, which run side by side for a bounded time each,
# beside the sanitizer tests.
# So both compilers build the whole tree. Tests and fuzz targets run in a
# network namespace of their own whose only interface is loopback
# (scripts/private-net.sh).
# End-to-end tests time real peers: one that fails on a loaded machine gets
# one more run; the summary at the end names every test that needed it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
# Tests mostly wait on their peers and on the programs' own timers: three
# per core keep the cores busy. Those that keep a core busy count as two
# (BUSY in tests/CMakeLists.txt). Instrumented tests run two per core, the
# busy ones counting as two: at two per core with every test counting as
# one, a console's event loop was seen to stall past its reply time.
test_jobs=$((jobs * 3))
sanitizer_jobs=$((jobs * 2))
# The fuzz targets run at the lowest priority beside the sanitizer tests,
# taking the CPU those leave: each gets twice the time it had alone.
fuzz_seconds=${FUZZ_SECONDS:-60}
logs=$(mktemp -d)

stages=()
retried=()
passed=0
failed=0
started=$SECONDS

# stage NAME COMMAND...: runs one stage and notes its time.
stage() {
  local name=$1 begin=$SECONDS
  shift
  echo "== $name"
  local status=0
  "$@" || status=$?
  stages+=("$name: $((SECONDS - begin)) s$([ $status -eq 0 ] || echo " (failed)")")
  return $status
}

# run_tests BUILD_DIR NAME PARALLEL: the build's tests in a private network,
# PARALLEL at a time; counts them and notes every test that passed only on
# its second run.
run_tests() {
  local dir=$1 name=$2 parallel=$3 log="$logs/$2.log" status=0
  bash scripts/private-net.sh ctest --test-dir "$dir" --output-on-failure -j "$parallel" --repeat until-pass:2 \
    2>&1 | tee "$log" || status=$?
  # A test whose run failed and that then passed needed its second run.
  local t
  while read -r t; do
    retried+=("$t ($name)")
  done < <(awk '
    match($0, /Test +#[0-9]+: [^ ]+ /) {
      split(substr($0, RSTART, RLENGTH), f, " ")
      if ($0 ~ /\*\*\*|Not Run|Timeout|Exception/) bad[f[3]] = 1
      else if ($0 ~ / Passed /) good[f[3]] = 1
    }
    END { for (t in bad) if (t in good) print t }' "$log" | sort)
  local line
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
  if [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    failed=$((failed + BASH_REMATCH[1]))
    passed=$((passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
  fi
  return $status
}

summary() {
  local status=$?
  # A build or fuzz run still going beside a stage that failed.
  [ -z "${beside_pid:-}" ] || kill -- "-$beside_pid" 2>/dev/null || true
  echo "== summary"
  local s
  for s in "${stages[@]}"; do
    echo "$s"
  done
  echo "total: $((SECONDS - started)) s"
  if [ ${#retried[@]} -eq 0 ]; then
    echo "passed only on a second run: none"
  else
    echo "passed only on a second run: ${retried[*]}"
  fi
  rm -rf "$logs"
  [ $status -eq 0 ] || echo "== FAILED"
  echo "tests: $passed passed, $failed failed"
}
trap summary EXIT

# start_beside LOG COMMAND...: runs COMMAND beside the stages that follow, at
# the lowest priority, its output in LOG; in a session of its own, so that it
# ends with this script (summary) if a stage before its end fails. One at a
# time.
start_beside() {
  beside_log=$1
  shift
  setsid -w nice -n 19 "$@" >"$beside_log" 2>&1 &
  beside_pid=$!
  beside_began=$SECONDS
}

# finish_beside WHAT: waits for it, then shows its log and its time.
finish_beside() {
  local status=0
  wait "$beside_pid" || status=$?
  beside_pid=""
  cat "$beside_log"
  echo "$1: $((SECONDS - beside_began)) s in all"
  return $status
}

stage "setup" bash scripts/setup.sh

# Its own folder: the compiler of a folder is fixed when it is first made.
# The tested tree is optimised as a release is, without debug info: nobody
# debugs it, and debug info was a fifth of gcc's compile time and most of
# its link time.
release_flags="-O2 -DNDEBUG"
stage "normal build" bash scripts/build.sh build-gcc -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_BUILD_TYPE=Release "-DCMAKE_C_FLAGS_RELEASE=$release_flags" "-DCMAKE_CXX_FLAGS_RELEASE=$release_flags"

# One instrumented build for the sanitizer tests and the fuzz targets, with
# Qt's and our own asserts on. Line tables are all a report needs to name
# file:line, and less to write and link than full debug info. -O1 took half
# as long again to compile a test and ran the tests hardly faster: they
# mostly wait on their peers and timers.
# It builds beside the normal tests, which leave the cores idle much of the
# time. Each target's files are compiled a few at a time as one (a unity
# build): the Qt headers are parsed once for them, which took 38% off the
# build's CPU time. The normal build compiles every file alone, as a
# release is built.
debug_flags="-O0 -gline-tables-only"
start_beside "$logs/sanitizer-build.log" bash scripts/build.sh build-asan \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_C_FLAGS_DEBUG=$debug_flags" "-DCMAKE_CXX_FLAGS_DEBUG=$debug_flags" \
  -DCMAKE_UNITY_BUILD=ON -DCNC_SANITIZE=ON -DCNC_FUZZ=ON -DCNC_BENCH=OFF

stage "normal tests" run_tests build-gcc normal "$test_jobs"
stage "sanitizer build, after the normal tests" finish_beside "sanitizer build, beside the normal tests"

export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/tests/support/lsan.supp"
# The instrumented tests start longest first, timed by the normal run: a
# clean clone has no times of its own, and a long test started last would
# run on alone at the end.
times=Testing/Temporary/CTestCostData.txt
if [ ! -e "build-asan/$times" ]; then
  mkdir -p "$(dirname "build-asan/$times")"
  cp "build-gcc/$times" "build-asan/$times"
fi
# Tests record allocation stacks by frame pointers: unwinding each through
# the system libraries' tables made allocation-heavy tests ten times slower.
# For fuller stacks in a report, run the test with fast_unwind_on_malloc=0.
export ASAN_OPTIONS="detect_leaks=1"
# The fuzz targets fuzz with these options but no leak checks; their inputs
# are checked for leaks after, with full stacks (scripts/fuzz.sh).
start_beside "$logs/fuzz.log" bash scripts/private-net.sh bash scripts/fuzz.sh build-asan "$fuzz_seconds" "$jobs"
stage "sanitizer tests" run_tests build-asan sanitizer "$sanitizer_jobs"
stage "fuzz targets, after the sanitizer tests" finish_beside "fuzz targets, beside the sanitizer tests"

echo "== all tests passed"

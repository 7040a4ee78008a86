#!/usr/bin/env bash
# Builds everything and runs every test.
#   scripts/test.sh          the test suite
#   scripts/test.sh --full   also the suite built with AddressSanitizer and
#                            UndefinedBehaviorSanitizer, and each fuzz target
#                            briefly (what CI runs: CI=true means --full)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
full=0
[ "${1:-}" = "--full" ] && full=1
[ "${CI:-}" = "true" ] && full=1

scripts/install-deps.sh
build=${BUILD_DIR:-build}
# The full run (CI) treats every compiler warning as an error.
werror=$([ $full = 1 ] && echo ON || echo OFF)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGLEANWELL_WERROR=$werror ${CMAKE_EXTRA_ARGS:-}
cmake --build "$build" -j"$(nproc)"
passed=0
failed=0
# Adds a ctest run's counts to the totals printed at the end.
count() {
  local line total bad
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$1" | tail -n 1)
  total=$(echo "$line" | sed -E 's/.*out of ([0-9]+).*/\1/')
  bad=$(echo "$line" | sed -E 's/.*passed, ([0-9]+) tests failed.*/\1/')
  passed=$((passed + total - bad))
  failed=$((failed + bad))
}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# A failing test must still reach the summary line below.
status=0
(cd "$build" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)" --timeout 300) | tee "$log" || status=$?
count "$log"
if [ $full = 0 ]; then
  echo "gleanwell: $passed passed, $failed failed"
  exit $(( status != 0 || failed != 0 ))
fi

echo "== the suite with AddressSanitizer and UndefinedBehaviorSanitizer"
asan=${build}-asan
cmake -S . -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGLEANWELL_SANITIZE=ON -DGLEANWELL_BUILD_BENCH=OFF -DGLEANWELL_WERROR=ON
cmake --build "$asan" -j"$(nproc)"
(cd "$asan" && QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
   LSAN_OPTIONS=suppressions="$root/tests/lsan.supp" UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
   GLEANWELL_HUGE_BODY_MB=256 ctest --output-on-failure -j"$(nproc)" --timeout 600) | tee "$log" || status=$?
count "$log"

echo "== each fuzz target, briefly"
fuzzlog=$(mktemp)
trap 'rm -f "$log" "$fuzzlog"' EXIT
scripts/fuzz.sh "${FUZZ_SECONDS:-10}" | tee "$fuzzlog" || status=$?
# One line "== target" for each target run, one "FAILED" line for each that failed.
ran=$(grep -c '^== ' "$fuzzlog" || true)
bad=$(grep -c 'FAILED' "$fuzzlog" || true)
passed=$((passed + ran - bad))
failed=$((failed + bad))
echo "gleanwell: $passed passed, $failed failed"
exit $(( status != 0 || failed != 0 ))

#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while.
# Usage: scripts/fuzz.sh [SECONDS-PER-TARGET] [TARGET...]   (default 120 s, all)
# New inputs that fail land in build-fuzz/artifacts/; copy them to
# tests/fuzz/regressions/<target>/ once fixed, so every test run replays them.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-120}
shift || true
# clang and its libFuzzer runtime, whichever version Debian's clang package
# brings: the runtime is looked up where this clang keeps its own files.
has_fuzzer() {
  command -v clang++ >/dev/null && [ -f "$(clang++ -print-resource-dir)/lib/linux/libclang_rt.fuzzer-x86_64.a" ]
}
if ! has_fuzzer; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update >/dev/null
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends clang >/dev/null
  if ! has_fuzzer; then
    # The runtime comes in its own package, named after clang's major version.
    major=$(clang++ -dumpversion | cut -d. -f1)
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "libclang-rt-$major-dev" >/dev/null
  fi
fi
scripts/install-deps.sh >/dev/null
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGLEANWELL_FUZZ=ON >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_wordscanner fuzz_lines fuzz_urllist fuzz_validator fuzz_csv fuzz_jsonl fuzz_xls fuzz_linkreader fuzz_listfile)
mkdir -p "$build/artifacts" "$build/corpus"
status=0
for t in "${targets[@]}"; do
  work="$build/corpus/$t"
  mkdir -p "$work"
  echo "== $t, ${seconds}s"
  if ! ASAN_OPTIONS=detect_leaks=1 "$build/tests/fuzz/$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
       -artifact_prefix="$build/artifacts/$t-" -print_final_stats=1 \
       "$work" "tests/fuzz/corpus/$t" "tests/fuzz/regressions/$t" 2> "$build/$t.log"; then
    echo "   FAILED: see $build/$t.log and $build/artifacts/"
    status=1
  fi
  grep -E 'stat::number_of_executed_units|cov:' "$build/$t.log" | tail -2 | sed 's/^/   /'
done
exit $status

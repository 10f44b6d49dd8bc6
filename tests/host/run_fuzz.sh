#!/usr/bin/env bash
# Fuzzes the processor's state restore with libFuzzer.
#
#   tests/host/run_fuzz.sh [runs] [seconds]  (defaults 60000 inputs, no time limit)
#
# With a fixed number of runs and a fixed seed (YRNA_FUZZ_SEED, default 1) every run follows the same
# path, so a failure in CI comes from a change in the code, not from how fast the machine was. That is
# why there is no time limit by default: libFuzzer ends a run that reaches one as a success, and a
# slow machine would then pass on fewer inputs (60000 take about three minutes on one core, three
# times that on a loaded one). Hangs are caught per input by -timeout. For exploring, raise the runs,
# change the seed, or give a time limit in seconds.
#
# Builds only the fuzz target, with clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer,
# in build/fuzz (override with YRNA_FUZZ_BUILD_DIR), then runs it on a scratch copy of the seed
# corpus in tests/host/fuzz_corpus. Fails on any crash, sanitizer report or broken property; the
# offending input is left in <build>/fuzz-run/artifacts/.
set -euo pipefail
source "$(dirname "$0")/../../scripts/common.sh"

runs="${1:-60000}"
seconds="${2:-0}" # 0: no limit
build="${YRNA_FUZZ_BUILD_DIR:-$repo_root/build/fuzz}"
seeds="$repo_root/tests/host/fuzz_corpus"

cmake -S "$repo_root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ \
    -DYRNA_SANITIZE=fuzzer-no-link,address,undefined \
    -DYRNA_BUILD_BENCHMARKS=OFF
cmake --build "$build" --target yrna_state_fuzzer --parallel "$jobs"

work="$build/fuzz-run"
rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"

echo "Fuzzing the state restore: ${runs} inputs, seed ${YRNA_FUZZ_SEED:-1}"
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    "$build/tests/host/yrna_state_fuzzer" \
    -runs="$runs" \
    -max_total_time="$seconds" \
    -seed="${YRNA_FUZZ_SEED:-1}" \
    -max_len=8192 \
    -timeout=20 \
    -rss_limit_mb=4096 \
    -dict="$repo_root/tests/host/fuzz/state.dict" \
    -artifact_prefix="$work/artifacts/" \
    -print_final_stats=1 \
    "$work/corpus" "$seeds"

#!/usr/bin/env bash
# Builds the fuzz targets with clang 14 and libFuzzer under AddressSanitizer
# and UndefinedBehaviorSanitizer, then runs every target on its seed corpus
# for a bounded time, all at once. A crash, a leak, a timeout or a failed
# property in any target fails the script.
#
#   FUZZ_SECONDS  time per target (default 60)
#   FUZZ_BUILD    build directory (default build-fuzz)
#   FUZZ_OUT      where the grown corpora, logs and crash inputs go
#                 (default $FUZZ_BUILD/runs)
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== fuzz targets (clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)"
seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD:-build-fuzz}
out=${FUZZ_OUT:-$build/runs}
mapfile -t targets < <(grep -E '^[a-z0-9_]+$' fuzz/targets.txt)

if ! command -v clang++-14 >/dev/null ||
  ! ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  apt-get update
  apt-get install -y clang-14 libclang-rt-14-dev
fi

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVESK_SANITIZE=ON -DVESK_LIBFUZZER=ON
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
declare -A pids
for t in "${targets[@]}"; do
  # New inputs go to a scratch corpus; the committed seeds stay as they are.
  mkdir -p "$out/$t/corpus" "$out/$t/crashes"
  "$build/fuzz/$t" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
    -artifact_prefix="$out/$t/crashes/" "$out/$t/corpus" "fuzz/corpus/$t" \
    >"$out/$t/log" 2>&1 &
  pids[$t]=$!
done

failed=()
for t in "${targets[@]}"; do
  if wait "${pids[$t]}"; then
    echo "$t: $(grep -E '^stat::number_of_executed_units' "$out/$t/log" | awk '{print $2}') runs, no crash"
  else
    failed+=("$t")
    echo "== $t failed; the end of its log ($out/$t/log):"
    tail -n 40 "$out/$t/log"
  fi
done
if ((${#failed[@]})); then
  echo "fuzzing failed: ${failed[*]}; crash inputs are in $out/<target>/crashes/"
  exit 1
fi
echo "fuzzing passed"

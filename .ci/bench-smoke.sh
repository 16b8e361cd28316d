#!/usr/bin/env bash
# Smoke test of the benchmarks (CI does not run the benchmark itself): builds
# them, generates tiny benchmark files, and runs vesk-dump and the floor over
# them. The floor must print what the raw listing prints, and the generator
# must write the same bytes for the same seed.
#
#   .ci/bench-smoke.sh [BUILD_DIR]    (default: build-bench-smoke; configured
#                                      in release mode with the benchmarks
#                                      when it isn't yet)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench-smoke}

echo "== benchmarks, smoke test"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVESK_BUILD_BENCHMARKS=ON -DVESK_WERROR=ON >/dev/null
fi
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target vesk-dump make_queue_files dump_floor \
  dump_single prettyjson_bench write_payloads prettyjson_file
bash -n bench/dump_bench.sh bench/json_vs_jq.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/a" "$work/b"
for d in a b; do
  "$build/bench/make_queue_files" set "$work/$d" 64K 7
  "$build/bench/make_queue_files" worst "$work/$d" 4K
  "$build/bench/make_queue_files" large "$work/$d" 64
done
for f in "$work"/a/*; do
  cmp "$f" "$work/b/$(basename "$f")"
done
"$build/bench/make_queue_files" events "$work/a/big.dump.events.0001.log" 128K 2

for f in "$work"/a/*.log; do
  "$build/vesk-dump" -file "$f" >/dev/null
  cmp <("$build/bench/dump_floor" "$f") <("$build/vesk-dump" -header=false -pretty=false -file "$f")
  cmp <("$build/bench/dump_single" -file "$f") <("$build/vesk-dump" -file "$f")
done
"$build/bench/prettyjson_file" "$work/a/events.jsonl" >/dev/null
"$build/bench/prettyjson_bench" --benchmark_min_time=0.01 >/dev/null 2>&1
echo "bench smoke passed"

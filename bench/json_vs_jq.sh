#!/usr/bin/env bash
# Renders the same generated event payloads with `jq -S .` and with the JSON
# renderer, and prints the payload throughput of each.
#
# Usage: bench/json_vs_jq.sh BUILD_DIR [COUNT]
#   BUILD_DIR: a Release build with the benchmarks, e.g.
#     cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_BUILD_BENCHMARKS=ON &&
#     cmake --build build-rel --target write_payloads prettyjson_file
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [COUNT]}
count=${2:-100000}
command -v jq >/dev/null || { echo "jq is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file=$work/payloads.jsonl

"$build/bench/write_payloads" realistic "$count" >"$file"
bytes=$(stat -c %s "$file")
echo "$count realistic payloads, $bytes bytes"

now() { date +%s.%N; }
mbps() { awk -v b="$bytes" -v s="$1" 'BEGIN { printf "%.1f MB/s (%.3f s)", b / s / 1e6, s }'; }

start=$(now)
jq -S . "$file" >/dev/null
jq_seconds=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')
echo "jq -S .:     $(mbps "$jq_seconds")"

start=$(now)
inner=$("$build/bench/prettyjson_file" "$file")
ours_seconds=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')
echo "JsonRenderer: $(mbps "$ours_seconds"); its render loop alone: $inner"
awk -v a="$jq_seconds" -v b="$ours_seconds" 'BEGIN { printf "speed-up: %.0fx\n", a / b }'

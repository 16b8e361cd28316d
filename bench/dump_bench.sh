#!/usr/bin/env bash
# Measures vesk-dump against the floor (bench/dump_floor: the file read
# through the same buffer, written in large writes under the same output rule),
# jq, python and cat, and
# prints one table: times, throughput, peak memory and instruction counts.
#
# Usage: bench/dump_bench.sh
# Settings (environment):
#   RUNS       timed runs of jq and python (default 5, at least 5)
#   FAST_RUNS  timed runs of every other command (default 15, at least RUNS); all
#              commands alternate, round by round, the slow ones in the first RUNS
#   SIZE       size of the JSON and text files (default 256M; K, M, G suffixes)
#   BIG_SIZE   size of the file for the memory comparison (default 2G)
#   BENCH_DIR  where the generated files live (default ${TMPDIR:-/tmp}/vesk-bench);
#              they are made once and reused while the generator is unchanged
#   BUILD_DIR  the release build (default build-bench in the source tree)
#   SKIP_SLOW  set to 1 to leave out jq and python (for quick checks)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-5}
fast_runs=${FAST_RUNS:-15}
size=${SIZE:-256M}
big_size=${BIG_SIZE:-2G}
dir=${BENCH_DIR:-${TMPDIR:-/tmp}/vesk-bench}
build=${BUILD_DIR:-$src/build-bench}
((runs >= 5)) || { echo "RUNS must be at least 5" >&2; exit 2; }
((fast_runs >= runs)) || { echo "FAST_RUNS must be at least RUNS" >&2; exit 2; }

# Tools from the distribution, installed only when missing.
need=()
[ -x /usr/bin/time ] || need+=(time)
command -v valgrind >/dev/null || need+=(valgrind)
if [ "${SKIP_SLOW:-0}" != 1 ]; then
  command -v jq >/dev/null || need+=(jq)
  command -v python3 >/dev/null || need+=(python3)
fi
if ((${#need[@]})); then
  sudo=()
  ((EUID == 0)) || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq && "${sudo[@]}" apt-get install -y -qq "${need[@]}"
fi

echo "== building in release mode in $build" >&2
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$src" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DVESK_BUILD_FUZZERS=OFF -DVESK_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target vesk-dump make_queue_files dump_floor >/dev/null
dump=$build/vesk-dump
floor=$build/bench/dump_floor

# The files, made once for each version of the generator's sources.
stamp="size=$size big=$big_size $(cat "$src"/bench/make_queue_files.cc "$src"/bench/payloads.cc \
  "$src"/bench/payloads.h "$src"/testing/queue_writer.cc | md5sum | cut -c1-32)"
if [ "$(cat "$dir/stamp" 2>/dev/null)" != "$stamp" ]; then
  echo "== generating the files in $dir" >&2
  rm -rf "$dir"
  mkdir -p "$dir/small"
  "$build/bench/make_queue_files" set "$dir" "$size" 1
  "$build/bench/make_queue_files" events "$dir/big.dump.events.0001.log" "$big_size" 2
  "$build/bench/make_queue_files" worst "$dir"
  "$build/bench/make_queue_files" set "$dir/small" 1M 3
  echo "$stamp" >"$dir/stamp"
fi
events=$dir/bench.dump.events.0001.log
text=$dir/bench.dump.text.0001.log
tiny=$dir/bench.dump.tiny.0001.log
jsonl=$dir/events.jsonl
out=$dir/out.tmp
trap 'rm -f "$out"' EXIT

bytes() { stat -c %s "$1"; }
frames() { "$floor" "$1" | tail -1 | awk '{ print $3 }'; }

# The floor prints what the raw listing prints, byte for byte.
for f in "$events" "$text" "$tiny"; do
  if ! cmp -s <("$floor" "$f") <("$dump" -header=false -pretty=false -file "$f"); then
    echo "dump_floor and vesk-dump -pretty=false differ on $f" >&2
    exit 1
  fi
done

# Rows: name|file whose bytes count|input for the ratio's floor|command|slow.
# The output goes to /dev/null or to a file, as the name says.
rows=()
add() { rows+=("$1|$2|$3|$4|${5:-}"); }
for target in null file; do
  add "floor, JSON events > $target" "$events" - "'$floor' '$events'"
  add "vesk-dump, JSON events > $target" "$events" "floor, JSON events > $target" "'$dump' -file '$events'"
  add "vesk-dump -pretty=false, JSON events > $target" "$events" "floor, JSON events > $target" \
    "'$dump' -pretty=false -file '$events'"
  add "floor, text > $target" "$text" - "'$floor' '$text'"
  add "vesk-dump, text > $target" "$text" "floor, text > $target" "'$dump' -file '$text'"
  add "floor, tiny > $target" "$tiny" - "'$floor' '$tiny'"
  add "vesk-dump, tiny > $target" "$tiny" "floor, tiny > $target" "'$dump' -file '$tiny'"
done
if [ "${SKIP_SLOW:-0}" != 1 ]; then
  add "jq -S ., JSON events one a line > null" "$jsonl" "floor, JSON events > null" \
    "jq -S . '$jsonl'" slow
  add "python3 -m json.tool --sort-keys, one a line > null" "$jsonl" "floor, JSON events > null" \
    "python3 -m json.tool --json-lines --sort-keys '$jsonl'" slow
fi
add "cat > null" "$events" "floor, JSON events > null" "cat '$events'"

# One run of row $1; prints its seconds.
run_row() {
  IFS='|' read -r name file _ cmd _ <<<"$1"
  local dest=/dev/null
  [[ $name == *"> file" ]] && dest=$out
  rm -f "$out"
  local start=$EPOCHREALTIME
  eval "$cmd" >"$dest"
  local end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }'
}

echo "== $fast_runs rounds of ${#rows[@]} commands, alternating (one round first to warm up)" >&2
times=$(mktemp)
trap 'rm -f "$out" "$times"' EXIT
for ((round = 0; round <= fast_runs; round++)); do
  for i in "${!rows[@]}"; do
    [[ ${rows[$i]} == *"|slow" ]] && ((round > runs)) && continue
    t=$(run_row "${rows[$i]}")
    ((round == 0)) || echo "$i $t" >>"$times"
  done
  echo "   round $round done" >&2
done

# Median, min and max of each row.
declare -A med lo hi
while read -r i m a b; do
  med[$i]=$m lo[$i]=$a hi[$i]=$b
done < <(sort -k1,1n -k2,2g "$times" | awk '
  { n[$1]++; v[$1, n[$1]] = $2 }
  END { for (i in n) { c = n[i]; h = int((c + 1) / 2)
                       m = c % 2 ? v[i, h] : (v[i, h] + v[i, h + 1]) / 2
                       print i, m, v[i, 1], v[i, c] } }')
declare -A by_name
for i in "${!rows[@]}"; do by_name[${rows[$i]%%|*}]=$i; done

echo
echo "Machine: $(nproc) cores, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)," \
  "$(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)"
echo "Files: JSON events $(bytes "$events") B in $(frames "$events") frames;" \
  "text $(bytes "$text") B in $(frames "$text") frames; tiny $(bytes "$tiny") B in" \
  "$(frames "$tiny") frames; the events one a line $(bytes "$jsonl") B"
echo "Times: median of $fast_runs alternating runs ($runs for jq and python); spread is" \
  "(max - min) / median"
echo
printf '| %-52s | %9s | %9s | %8s | %7s |\n' "Command" "median s" "MB/s" "x floor" "spread"
printf '|%s|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..54})" "-----------" "-----------" \
  "----------" "---------"
for i in "${!rows[@]}"; do
  IFS='|' read -r name file base _ <<<"${rows[$i]}"
  ratio=1
  [ "$base" = - ] || ratio=$(awk -v a="${med[$i]}" -v b="${med[${by_name[$base]}]}" \
    'BEGIN { printf "%.2f", a / b }')
  awk -v n="$name" -v m="${med[$i]}" -v a="${lo[$i]}" -v b="${hi[$i]}" -v s="$(bytes "$file")" \
    -v r="$ratio" 'BEGIN { printf "| %-52s | %9.3f | %9.1f | %8s | %6.1f%% |\n",
                           n, m, s / m / 1e6, r, (b - a) / m * 100 }'
done
jq_row=${by_name["jq -S ., JSON events one a line > null"]:-}
if [ -n "$jq_row" ]; then
  awk -v a="${med[$jq_row]}" -v b="${med[${by_name["vesk-dump, JSON events > null"]}]}" \
    'BEGIN { printf "\nvesk-dump renders the events %.1f times as fast as jq -S .\n", a / b }'
fi

# Peak memory, one run each: it depends on the data, not on timing.
peak_kib() {
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ { print $2 }'
}
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
echo
echo "| Peak RSS (/usr/bin/time -v) | MiB |"
echo "|---|---|"
small_peak=$(peak_kib "$dump" -file "$events")
big_peak=$(peak_kib "$dump" -file "$dir/big.dump.events.0001.log")
echo "| vesk-dump, JSON events, $(bytes "$events") B | $(mib "$small_peak") |"
echo "| vesk-dump, JSON events, $(bytes "$dir/big.dump.events.0001.log") B | $(mib "$big_peak") |"
worst=0 worst_name=
for f in "$dir"/worst.dump.*.0001.log; do
  name=${f#"$dir/worst.dump."}
  name=${name%.0001.log}
  k=$(peak_kib "$dump" -file "$f")
  echo "| vesk-dump, one payload of 10485760 B: $name | $(mib "$k") |"
  ((k > worst)) && worst=$k worst_name=$name
done
echo
echo "Growth from $(bytes "$events") B to $(bytes "$dir/big.dump.events.0001.log") B:" \
  "$(mib $((big_peak - small_peak))) MiB; worst 10 MiB payload: $worst_name, $(mib "$worst") MiB"

# Instructions: independent of the machine's speed and load.
echo
echo "| Instructions (valgrind --tool=callgrind), 1 MiB files | instructions | per byte |"
echo "|---|---|---|"
count_ir() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    awk '/Collected/ { print $NF }'
}
for row in "vesk-dump, JSON events|-file|bench.dump.events.0001.log" \
  "vesk-dump -pretty=false, JSON events|-pretty=false -file|bench.dump.events.0001.log" \
  "vesk-dump, text|-file|bench.dump.text.0001.log" \
  "vesk-dump, tiny|-file|bench.dump.tiny.0001.log"; do
  IFS='|' read -r name opts file <<<"$row"
  # shellcheck disable=SC2086
  ir=$(count_ir "$dump" $opts "$dir/small/$file")
  awk -v n="$name" -v i="$ir" -v s="$(bytes "$dir/small/$file")" \
    'BEGIN { printf "| %s | %d | %.1f |\n", n, i, i / s }'
done
ir=$(count_ir "$floor" "$dir/small/bench.dump.events.0001.log")
awk -v i="$ir" -v s="$(bytes "$dir/small/bench.dump.events.0001.log")" \
  'BEGIN { printf "| floor, JSON events | %d | %.1f |\n", i, i / s }'

# What the tool printed, to compare before and after a change.
echo
echo "Output digests (md5 of vesk-dump's standard output):"
for f in "$events" "$text" "$tiny" "$dir"/worst.dump.*.0001.log; do
  echo "  $(basename "$f"): $("$dump" -file "$f" | md5sum | cut -c1-32)" \
    "-pretty=false $("$dump" -pretty=false -file "$f" | md5sum | cut -c1-32)"
done

#!/usr/bin/env bash
# Measures vesk-dump on every workload against the floor (bench/dump_floor:
# the same reads, the same frame parsing, the raw listing's bytes in the
# fewest writes the output rule allows), cat and jq, and prints one table per
# output (/dev/null, a file): times, x floor, x jq; then the 10 MiB payloads
# that the file of many large payloads holds, each alone; peak memory, total
# CPU time, a slow consumer's peak memory and instruction counts, the targets
# met, and output digests; then the scaling curve (bench/scaling.sh) and the
# limit check (bench/limits.sh).
#
# Usage: bench/dump_bench.sh
# Settings (environment):
#   RUNS       timed runs of jq (default 5, at least 3)
#   FAST_RUNS  timed runs of every other command (default 11, at least RUNS); all
#              commands alternate, round by round, jq in the first RUNS
#   SIZE       size of the events and text files (default 256M; K, M, G suffixes)
#   BIG_SIZE   size of the file for the memory comparison (default 2G)
#   BENCH_DIR  where the generated files live (default ${TMPDIR:-/tmp}/vesk-bench);
#              they are made once and reused while the generator is unchanged
#   BUILD_DIR  the release build (default build-bench in the source tree)
#   CPU_RUNS   runs for each CPU-time figure (default 5)
#   SKIP_SLOW  set to 1 to leave out jq (for quick checks)
#   SLOW_READ  bytes the slow consumer reads at a time (default 4096)
#   SLOW_MS    milliseconds it waits after each read (default 20)
#   SKIP_SCALING, SKIP_LIMITS  set to 1 to leave out bench/scaling.sh (the
#              speed-up over 1 to all CPUs, its plot, the CPU time against one
#              CPU's) or bench/limits.sh (runs under a memory limit)
#   NO_BUILD   set to 1 to take the binaries in BUILD_DIR as they are
# and those of bench/scaling.sh and bench/limits.sh.
set -euo pipefail
runs=${RUNS:-5}
fast_runs=${FAST_RUNS:-11}
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
((runs >= 3)) || { echo "RUNS must be at least 3" >&2; exit 2; }
((fast_runs >= runs)) || { echo "FAST_RUNS must be at least RUNS" >&2; exit 2; }

# Tools from the distribution, installed only when missing.
need=()
[ -x /usr/bin/time ] || need+=(time)
command -v valgrind >/dev/null || need+=(valgrind)
command -v python3 >/dev/null || need+=(python3)
[ "${SKIP_SLOW:-0}" = 1 ] || command -v jq >/dev/null || need+=(jq)
install_missing "${need[@]}"

build_bench
make_files
out=$dir/out.tmp
times=$(mktemp)
trap 'rm -f "$out" "$times"' EXIT

bytes() { stat -c %s "$1"; }
frames() { "$floor" "$1" | tail -1 | awk '{ print $3 }'; }

# The 10 MiB payloads of "many large payloads", each alone in a file of its
# own (name|queue file|times the many-large-payloads file holds it), timed by
# default to /dev/null beside the workloads: the sum of their times is what
# that file's large payloads cost one after another.
alone=()
for f in "$dir"/worst.dump.*.0001.log; do
  n=${f#"$dir/worst.dump."}
  n=${n%.0001.log}
  alone+=("$n|$f|$([ "$n" = zeros ] && echo 16 || echo 1)")
done
# Row sources: the workloads, then the payloads alone (at ${#workloads[@]} on).
sources=("${workloads[@]}" "${alone[@]}")

# The floor prints what the raw listing prints, byte for byte, and the
# parallel listing what the single-threaded one prints.
for w in "${workloads[@]}"; do
  IFS='|' read -r name file _ <<<"$w"
  cmp -s <("$floor" "$file") <("$dump" -header=false -pretty=false -file "$file") ||
    { echo "dump_floor and vesk-dump -pretty=false differ on $file" >&2; exit 1; }
  cmp -s <("$single" -file "$file") <("$dump" -file "$file") ||
    { echo "the parallel and single-threaded listings differ on $file" >&2; exit 1; }
done

# Commands: kind|command with FILE and JQ for the workload's files.
kinds=(
  "floor|'$floor' FILE"
  "cat|cat FILE"
  "-pretty=false|'$dump' -pretty=false -file FILE"
  "default, one thread|'$single' -file FILE"
  "default|'$dump' -file FILE"
  "default, one CPU|taskset -c 0 '$dump' -file FILE"
  "jq -S .|jq -S . JQ"
)

# Rows: workload index|kind index|destination.
rows=()
for wi in "${!workloads[@]}"; do
  IFS='|' read -r _ _ jqin <<<"${workloads[$wi]}"
  for ki in "${!kinds[@]}"; do
    for dest in null file; do
      if [[ ${kinds[$ki]} == jq* ]]; then
        { [ "$jqin" = - ] || [ "${SKIP_SLOW:-0}" = 1 ] || [ "$dest" = file ]; } && continue
      fi
      # One CPU, side by side with the default, for the payloads whose
      # rendering is far larger than they are, and for the large payloads
      # one after another that the workers share out.
      if [[ ${kinds[$ki]} == "default, one CPU|"* ]]; then
        [[ ${workloads[$wi]} == "nested "*" deep|"* ||
          ${workloads[$wi]} == "many large payloads|"* ||
          ${workloads[$wi]} == "documents of 0.1-3.3 MB|"* ||
          ${workloads[$wi]} == "single-object 3.3 MB documents|"* ]] || continue
      fi
      rows+=("$wi|$ki|$dest")
    done
  done
done
for ai in "${!alone[@]}"; do
  rows+=("$((${#workloads[@]} + ai))|4|null")
done

command_of() {
  IFS='|' read -r wi ki _ <<<"$1"
  IFS='|' read -r _ file jqin <<<"${sources[$wi]}"
  local cmd=${kinds[$ki]#*|}
  cmd=${cmd//FILE/"'$file'"}
  echo "${cmd//JQ/"'$jqin'"}"
}

# One run of row $1; prints its seconds.
run_row() {
  local dest=/dev/null
  [[ $1 == *"|file" ]] && dest=$out
  rm -f "$out"
  local cmd start end
  cmd=$(command_of "$1")
  start=$EPOCHREALTIME
  eval "$cmd" >"$dest"
  end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }'
}

# The CPU time the machine's host took back from this machine (steal) over
# the rounds, as a share of the time its CPUs were busy: on a virtual
# machine shared with other work, the threads of a parallel run lose it
# first.
cpu_times() { awk '/^cpu / { print $2 + $3 + $4 + $7 + $8, $9 }' /proc/stat; }
read -r busy_before steal_before < <(cpu_times)
echo "== $fast_runs rounds of ${#rows[@]} commands, alternating (one round first to warm up)" >&2
for ((round = 0; round <= fast_runs; round++)); do
  for i in "${!rows[@]}"; do
    IFS='|' read -r _ ki _ <<<"${rows[$i]}"
    [[ ${kinds[$ki]} == jq* ]] && ((round > runs)) && continue
    t=$(run_row "${rows[$i]}")
    ((round == 0)) || echo "$i $t" >>"$times"
  done
  echo "   round $round done" >&2
done
read -r busy_after steal_after < <(cpu_times)

# Median, min and max of each row.
declare -A med lo hi at
while read -r i m a b; do
  med[$i]=$m lo[$i]=$a hi[$i]=$b
done < <(sort -k1,1n -k2,2g "$times" | awk '
  { n[$1]++; v[$1, n[$1]] = $2 }
  END { for (i in n) { c = n[i]; h = int((c + 1) / 2)
                       m = c % 2 ? v[i, h] : (v[i, h] + v[i, h + 1]) / 2
                       print i, m, v[i, 1], v[i, c] } }')
for i in "${!rows[@]}"; do at[${rows[$i]}]=$i; done
# median WORKLOAD KIND DEST: the row's median seconds, or empty.
median() { local i=${at["$1|$2|$3"]:-}; if [ -n "$i" ]; then echo "${med[$i]}"; fi; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "") print "-"; else printf "%.2f", a / b }'; }
index_of() { for i in "${!workloads[@]}"; do if [[ ${workloads[$i]} == "$1|"* ]]; then echo "$i"; fi; done; }

echo
echo "Machine: $(nproc) cores, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)," \
  "$(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)"
echo "Times: median of $fast_runs alternating runs ($runs for jq); spread is (max - min) / median"
awk -v b=$((busy_after - busy_before)) -v s=$((steal_after - steal_before)) 'BEGIN {
  if (b + s > 0) printf "CPU time taken back by the host (steal) during the rounds: %.0f%% of the busy time\n", 100 * s / (b + s) }'
echo
echo "| Workload | bytes | frames |"
echo "|---|---|---|"
for w in "${workloads[@]}"; do
  IFS='|' read -r name file _ <<<"$w"
  echo "| $name | $(bytes "$file") | $(frames "$file") |"
done
jq_k=$((${#kinds[@]} - 1))
for dest in null file; do
  echo
  echo "Standard output to $([ $dest = null ] && echo /dev/null || echo a file):"
  echo
  echo "| Workload | Command | median s | MB/s | x floor | spread | jq / this |"
  echo "|---|---|---|---|---|---|---|"
  for wi in "${!workloads[@]}"; do
    IFS='|' read -r name file _ <<<"${workloads[$wi]}"
    base=$(median "$wi" 0 "$dest")
    jq_s=$(median "$wi" "$jq_k" null)
    for ki in "${!kinds[@]}"; do
      i=${at["$wi|$ki|$dest"]:-}
      [ -n "$i" ] || continue
      awk -v w="$name" -v k="${kinds[$ki]%%|*}" -v m="${med[$i]}" -v a="${lo[$i]}" \
        -v b="${hi[$i]}" -v s="$(bytes "$file")" -v r="$(ratio "${med[$i]}" "$base")" \
        -v j="$(ratio "$jq_s" "${med[$i]}")" \
        'BEGIN { printf "| %s | %s | %.3f | %.1f | %s | %.1f%% | %s |\n",
                 w, k, m, s / m / 1e6, r, (b - a) / m * 100, j }'
    done
  done
done

# The large payloads alone, and their sum as the many-large-payloads file
# holds them.
many=$(index_of "many large payloads")
echo
echo "The 10 MiB payloads of \"many large payloads\", each alone, default, standard output to /dev/null:"
echo
echo "| Payload | times in the file | median s | spread |"
echo "|---|---|---|---|"
sum_alone=0
for ai in "${!alone[@]}"; do
  IFS='|' read -r name _ count <<<"${alone[$ai]}"
  i=${at["$((${#workloads[@]} + ai))|4|null"]}
  awk -v n="$name" -v c="$count" -v m="${med[$i]}" -v a="${lo[$i]}" -v b="${hi[$i]}" \
    'BEGIN { printf "| %s | %d | %.3f | %.1f%% |\n", n, c, m, (b - a) / m * 100 }'
  sum_alone=$(awk -v s="$sum_alone" -v c="$count" -v m="${med[$i]}" 'BEGIN { printf "%.6f", s + c * m }')
done
awk -v s="$sum_alone" 'BEGIN { printf "| sum, each as often as in the file | | %.3f | |\n", s }'
awk -v m="$(median "$many" 4 null)" 'BEGIN { printf "| many large payloads, the whole file | | %.3f | |\n", m }'

# Peak memory (one run: it depends on the data, not on timing) and total
# CPU time (user + system; median of CPU_RUNS alternating runs of each, since
# a lone thread's speed on a shared machine varies from run to run).
cpu_runs=${CPU_RUNS:-5}
usage() { /usr/bin/time -f '%M %U %S' "$@" 2>&1 >/dev/null | tail -1; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
median_of() { sort -g | awk '{ v[NR] = $1 } END { h = int((NR + 1) / 2)
  print NR % 2 ? v[h] : (v[h] + v[h + 1]) / 2 }'; }
echo
echo "| Workload | peak RSS MiB, one thread | peak RSS MiB, default | CPU s, one thread | CPU s, default | CPU ratio |"
echo "|---|---|---|---|---|---|"
memrows=("${workloads[@]}" "JSON events, $big_size|$dir/big.dump.events.0001.log|-")
for f in "$dir"/worst.dump.*.0001.log; do
  n=${f#"$dir/worst.dump."}
  memrows+=("10 MiB payload: ${n%.0001.log}|$f|-")
done
worst_rss=0
worst_rss_any=0
worst_cpu=0
for w in "${memrows[@]}"; do
  IFS='|' read -r name file _ <<<"$w"
  : >"$times.1"
  : >"$times.2"
  for ((r = 0; r < cpu_runs; r++)); do
    read -r m1 u1 s1 <<<"$(usage "$single" -file "$file")"
    read -r m2 u2 s2 <<<"$(usage "$dump" -file "$file")"
    awk -v a="$u1" -v b="$s1" 'BEGIN { print a + b }' >>"$times.1"
    awk -v a="$u2" -v b="$s2" 'BEGIN { print a + b }' >>"$times.2"
  done
  c1=$(median_of <"$times.1")
  c2=$(median_of <"$times.2")
  cr=$(awk -v x="$c1" -v y="$c2" 'BEGIN { r = (x > 0.05) ? y / x : 1; printf "%.2f", r }')
  echo "| $name | $(mib "$m1") | $(mib "$m2") | $c1 | $c2 | $cr |"
  # The 10 MiB payloads and the events files; the other files (a hundred
  # documents, say) hold several payloads at once in the pipeline.
  if [[ $name == "10 MiB payload: "* || $name == "JSON events"* ]]; then
    ((m2 > worst_rss)) && worst_rss=$m2
    ((m1 > worst_rss)) && worst_rss=$m1
  fi
  ((m2 > worst_rss_any)) && worst_rss_any=$m2
  worst_cpu=$(awk -v a="$worst_cpu" -v b="$cr" 'BEGIN { print (b > a ? b : a) }')
done
rm -f "$times.1" "$times.2"

# A slow consumer: the queue file is a FIFO fed a backlog of frames, then more
# in small writes, while standard output is read a little at a time; the
# listing must hold memory bounded however far its output lags, and print
# what it prints for the same bytes in a regular file.
slow_read=${SLOW_READ:-4096}
slow_ms=${SLOW_MS:-20}
fifo_dir=$(mktemp -d)
mkdir "$fifo_dir/file"
fifo=$fifo_dir/slow.dump.fifo.0001.log
mkfifo "$fifo"
cat "$dir/slow.backlog" "$dir/slow.more" >"$fifo_dir/file/slow.dump.fifo.0001.log"
# The more frames, 4 KiB every 5 ms, after the backlog.
{
  cat "$dir/slow.backlog"
  python3 -c '
import os, sys, time
with open(sys.argv[1], "rb") as f:
    while chunk := f.read(4096):
        os.write(1, chunk)
        time.sleep(0.005)' "$dir/slow.more"
} >"$fifo" &
feeder=$!
slow_start=$EPOCHREALTIME
/usr/bin/time -f %M -o "$times.rss" "$dump" -file "$fifo" | python3 -c '
import os, sys, time
while chunk := os.read(0, int(sys.argv[1])):
    os.write(1, chunk)
    time.sleep(int(sys.argv[2]) / 1000)' "$slow_read" "$slow_ms" >"$times.slow"
slow_end=$EPOCHREALTIME
wait "$feeder"
# The same but for the first line, which names the file, and the offsets,
# which a pipe cannot tell (they print as 0).
regular=$fifo_dir/file/slow.dump.fifo.0001.log
same_but_offsets() { tail -n +2 "$1" | sed -E 's/^(#[0-9]+) offset=[0-9]+ /\1 /'; }
cmp -s <(same_but_offsets "$times.slow") <("$dump" -file "$regular" | same_but_offsets /dev/stdin) ||
  { echo "the listing of the FIFO differs from that of the same bytes in a file" >&2; exit 1; }
slow_rss=$(tail -1 "$times.rss")
echo
echo "| Slow consumer: a FIFO fed $(bytes "$dir/slow.backlog") B, then $(bytes "$dir/slow.more") B in 4 KiB writes; output read $slow_read B every $slow_ms ms | value |"
echo "|---|---|"
echo "| output bytes | $(bytes "$times.slow") |"
echo "| seconds | $(awk -v a="$slow_start" -v b="$slow_end" 'BEGIN { printf "%.1f", b - a }') |"
echo "| peak RSS MiB, default | $(mib "$slow_rss") |"
rm -rf "$fifo_dir" "$times.rss" "$times.slow"

# Instructions: independent of the machine's speed and load.
echo
echo "| Instructions (valgrind --tool=callgrind), 1 MiB files, one thread | instructions | per byte |"
echo "|---|---|---|"
count_ir() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    awk '/Collected/ { print $NF }'
}
for row in "vesk-dump, JSON events|$single|-file|bench.dump.events.0001.log" \
  "vesk-dump -pretty=false, JSON events|$single|-pretty=false -file|bench.dump.events.0001.log" \
  "vesk-dump, text|$single|-file|bench.dump.text.0001.log" \
  "vesk-dump, tiny|$single|-file|bench.dump.tiny.0001.log" \
  "floor, JSON events|$floor||bench.dump.events.0001.log"; do
  IFS='|' read -r name prog opts file <<<"$row"
  # shellcheck disable=SC2086
  ir=$(count_ir "$prog" $opts "$dir/small/$file")
  awk -v n="$name" -v i="$ir" -v s="$(bytes "$dir/small/$file")" \
    'BEGIN { printf "| %s | %d | %.1f |\n", n, i, i / s }'
done

# The targets.
echo
# Says the value and the target in words, met or not: never an inequality
# that reads false.
check() { awk -v v="$2" -v op="$3" -v t="$4" -v what="$1" 'BEGIN {
  ok = (op == "<=") ? v <= t : v >= t
  printf "- %s: %s (%s; the target is at %s %s)\n", what, ok ? "met" : "not met", v,
    op == "<=" ? "most" : "least", t }'; }
for dest in null file; do
  for wi in "${!workloads[@]}"; do
    IFS='|' read -r name _ <<<"${workloads[$wi]}"
    check "-pretty=false within 1.25x the floor, $name > $dest" \
      "$(ratio "$(median "$wi" 2 "$dest")" "$(median "$wi" 0 "$dest")")" "<=" 1.25
  done
done
check "default listing of the events within 1.3x the floor > null" \
  "$(ratio "$(median 0 4 null)" "$(median 0 0 null)")" "<=" 1.3
check "default listing of the events within 1.1x the floor > file" \
  "$(ratio "$(median 0 4 file)" "$(median 0 0 file)")" "<=" 1.1
if [ "${SKIP_SLOW:-0}" != 1 ]; then
  check "default listing of the events at least 100x jq -S ." \
    "$(ratio "$(median 0 "$jq_k" null)" "$(median 0 4 null)")" ">=" 100
  for wi in "${!workloads[@]}"; do
    IFS='|' read -r name _ jqin <<<"${workloads[$wi]}"
    [ "$jqin" = - ] && continue
    check "default listing at least 30x jq -S ., $name" \
      "$(ratio "$(median "$wi" "$jq_k" null)" "$(median "$wi" 4 null)")" ">=" 30
  done
  wi=$(index_of "export-like documents, 1-4 MB")
  check "default listing at least 60x jq -S ., export-like documents" \
    "$(ratio "$(median "$wi" "$jq_k" null)" "$(median "$wi" 4 null)")" ">=" 60
  wi=$(index_of "documents of 0.1-3.3 MB")
  check "default listing at least 60x jq -S ., documents of 0.1-3.3 MB" \
    "$(ratio "$(median "$wi" "$jq_k" null)" "$(median "$wi" 4 null)")" ">=" 60
fi
check "peak RSS of the events files (default), MiB" \
  "$(mib "$(/usr/bin/time -f %M "$dump" -file "$dir/big.dump.events.0001.log" 2>&1 >/dev/null)")" \
  "<=" 64
check "peak RSS of any 10 MiB payload or events file, MiB" "$(mib "$worst_rss")" "<=" 64
check "peak RSS of any file of the bench, default, MiB" "$(mib "$worst_rss_any")" "<=" 128
check "CPU time of the default listing over the one-thread one, any workload" "$worst_cpu" "<=" 1.5
# Many large payloads: the workers against one thread, and against the
# large payloads' times alone.
wi=$(index_of "100 documents of 2 MiB")
check "a hundred 2 MiB documents, one thread's time over the default's > null" \
  "$(ratio "$(median "$wi" 3 null)" "$(median "$wi" 4 null)")" ">=" 4
check "many large payloads within 1.25x the sum of its large payloads alone > null" \
  "$(ratio "$(median "$many" 4 null)" "$sum_alone")" "<=" 1.25
check "many large payloads, one CPU's time over the default's > null" \
  "$(ratio "$(median "$many" 5 null)" "$(median "$many" 4 null)")" ">=" 6
for t in "documents of 0.1-3.3 MB|5" "single-object 3.3 MB documents|4"; do
  IFS='|' read -r name limit <<<"$t"
  wi=$(index_of "$name")
  check "$name, one CPU's time over the default's > null" \
    "$(ratio "$(median "$wi" 5 null)" "$(median "$wi" 4 null)")" ">=" "$limit"
done
# One large payload against the raw listing of the same file.
for t in "17-digit doubles|2" "repeated key|1.25" "API export, 3 MB|1.25"; do
  IFS='|' read -r name limit <<<"$t"
  wi=$(index_of "$name")
  check "default listing within ${limit}x -pretty=false, $name > null" \
    "$(ratio "$(median "$wi" 4 null)" "$(median "$wi" 2 null)")" "<=" "$limit"
done

# Renderings far larger than their payloads: never slower on every CPU
# than on one.
for name in "nested 100 deep" "nested 1000 deep"; do
  wi=$(index_of "$name")
  for dest in null file; do
    check "$name, the default within 1.1x one CPU > $dest" \
      "$(ratio "$(median "$wi" 4 "$dest")" "$(median "$wi" 5 "$dest")")" "<=" 1.1
  done
done

# What the tool printed, to compare before and after a change.
echo
echo "Output digests (md5 of vesk-dump's standard output):"
for f in "$dir"/bench.dump.*.0001.log "$dir"/worst.dump.*.0001.log "$dir"/large.dump.*.0001.log \
  "$dir"/limits.dump.*.0001.log; do
  echo "  $(basename "$f"): $("$dump" -file "$f" | md5sum | cut -c1-32)" \
    "-pretty=false $("$dump" -pretty=false -file "$f" | md5sum | cut -c1-32)"
done

# The speed-up over 1, 2, 4, 8 and all CPUs, and the runs under a memory
# limit.
export NO_BUILD=1 BENCH_DIR=$dir BUILD_DIR=$build SIZE=$size BIG_SIZE=$big_size
[ "${SKIP_SCALING:-0}" = 1 ] || bash "$src/bench/scaling.sh"
[ "${SKIP_LIMITS:-0}" = 1 ] || bash "$src/bench/limits.sh"

#!/usr/bin/env bash
# The limit check: for each file of the large-payload set, finds by bisection
# the smallest address-space limit (ulimit -v) at which vesk-dump finishes on
# one CPU (taskset -c 0) with status 0, then runs it under 1.25 times that
# limit once on one CPU and on 2, 4 and all CPUs (counts the machine doesn't
# have are left out), and checks that each run ends with status 0 and prints
# what one CPU prints without a limit (the same cksum: CRC and bytes). Prints a table of the limits and the runs, and how many of
# the runs finished; a run that fails is counted, never the end of the check.
#
# Usage: bench/limits.sh (bench/dump_bench.sh runs it at its end)
# Settings (environment), besides those of bench/common.sh:
#   LIMIT_RUNS   runs on each CPU count under the limit (default 3)
#   LIMIT_STEP   precision of the bisection, KiB (default 256)
#   LIMIT_FILES  the queue files to check, separated by spaces (default: the
#                large-payload set of BENCH_DIR)
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
runs=${LIMIT_RUNS:-3}
step=${LIMIT_STEP:-256}
((runs >= 1 && step >= 1)) || { echo "LIMIT_RUNS and LIMIT_STEP must be at least 1" >&2; exit 2; }
if [ -n "${LIMIT_FILES:-}" ]; then
  read -r -a files <<<"$LIMIT_FILES"
else
  build_bench
  make_files
  files=("$dir"/large.dump.many.0001.log "$dir"/large.dump.mixed.0001.log
    "$dir"/limits.dump.string.0001.log "$dir"/limits.dump.ends.0001.log
    "$dir"/limits.dump.sixteen.0001.log "$dir"/limits.dump.numbers.0001.log)
fi

# CPU counts beyond one: count|taskset's list ("" for all CPUs, unpinned).
ncpu=$(nproc)
sets=()
for n in 2 4; do
  ((n < ncpu)) && sets+=("$n|0-$((n - 1))")
done
((ncpu > 1)) && sets+=("$ncpu|")

err=$(mktemp)
trap 'rm -f "$err"' EXIT

# run LIMIT_KIB CPUS FILE DIGEST: one run of the default listing under the
# address-space limit (none for 0) on the CPUs (all for ""); prints its exit
# status, then with DIGEST 1 the CRC and byte count of its output (a
# listing's output can be gigabytes: md5sum would take longer than the run),
# and keeps its last diagnostic in $err.
run() {
  local limit=$1 cpus=$2 file=$3 digest=$4 status=0 sum=-
  local pin=()
  [ -z "$cpus" ] || pin=(taskset -c "$cpus")
  if ((digest)); then
    sum=$( (
      ((limit == 0)) || ulimit -v "$limit"
      exec "${pin[@]}" "$dump" -file "$file" 2>"$err"
    ) | cksum | tr ' ' /
    exit "${PIPESTATUS[0]}"
  ) || status=$?
  else
    (
      ((limit == 0)) || ulimit -v "$limit"
      exec "${pin[@]}" "$dump" -file "$file" >/dev/null 2>"$err"
    ) || status=$?
  fi
  echo "$status $sum"
}

# Why a run failed, in a few words: its status and its last diagnostic.
why() {
  local reason
  reason=$(tail -1 "$err" | cut -c1-60)
  echo "status $1${reason:+: $reason}"
}

mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

echo "== limits: ${#files[@]} files, $runs runs on each of ${#sets[@]} CPU counts" >&2
rows=()
finished=0
total=0
for file in "${files[@]}"; do
  name=$(basename "$file")
  read -r status ref <<<"$(run 0 0 "$file" 1)"
  if ((status != 0)); then
    rows+=("| $name | - | - | one CPU without a limit: $(why "$status") |")
    continue
  fi
  # The smallest limit that one CPU finishes under: lo fails (or is 0), hi
  # finishes.
  lo=0
  hi=65536
  while read -r status _ <<<"$(run "$hi" 0 "$file" 0)" && ((status != 0)); do
    lo=$hi
    hi=$((hi * 2))
    ((hi <= 64 << 20)) || break
  done
  if ((status != 0)); then
    rows+=("| $name | over 64 GiB | - | one CPU: $(why "$status") |")
    continue
  fi
  while ((hi - lo > step)); do
    mid=$(((lo + hi) / 2))
    read -r status _ <<<"$(run "$mid" 0 "$file" 0)"
    if ((status == 0)); then hi=$mid; else lo=$mid; fi
  done
  limit=$((hi * 5 / 4))
  # Under 1.25 times that limit: one CPU once, then each other count.
  results=()
  for s in "1|0" "${sets[@]}"; do
    IFS='|' read -r n cpus <<<"$s"
    ok=0
    fails=()
    count=$([ "$cpus" = 0 ] && echo 1 || echo "$runs")
    for ((r = 0; r < count; r++)); do
      read -r status sum <<<"$(run "$limit" "$cpus" "$file" 1)"
      if ((status == 0)) && [ "$sum" = "$ref" ]; then
        ok=$((ok + 1))
      elif ((status == 0)); then
        fails+=("another output")
      else
        fails+=("$(why "$status")")
      fi
    done
    if [ "$cpus" != 0 ]; then
      finished=$((finished + ok))
      total=$((total + count))
    fi
    what="$n: $ok of $count"
    ((${#fails[@]} == 0)) || what+=" ($(printf '%s\n' "${fails[@]}" | sort | uniq -c |
      awk '{ c = $1; $1 = ""; printf "%s%d x%s", (NR > 1 ? ", " : ""), c, $0 }'))"
    results+=("$what")
  done
  joined=$(printf '%s; ' "${results[@]}")
  rows+=("| $name | $(mib "$hi") | $(mib "$limit") | ${joined%; } |")
  echo "   $name done" >&2
done

echo
echo "Limits: the smallest ulimit -v at which one CPU (taskset -c 0) finishes, to ${step} KiB;" \
  "then under 1.25x it one run on one CPU and $runs on each other CPU count, each to end with" \
  "status 0 and one CPU's output"
echo
echo "| File | one CPU's smallest limit, MiB | limit of the runs, MiB | runs that finished, by CPUs |"
echo "|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
echo "$finished of $total runs finished on 2 or more CPUs under 1.25x the one-CPU limit" \
  "(the target: all of them)"

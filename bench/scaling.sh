#!/usr/bin/env bash
# The scaling curve: times the default listing of every workload of the bench
# (standard output to /dev/null) on 1, 2, 4 and 8 CPUs (taskset -c 0, 0-1,
# 0-3, 0-7; counts the machine doesn't have are left out) and on all of them
# (no taskset), medians of alternating runs; prints the times, the speed-up
# over one CPU and the CPU time (user + system) of the run on all CPUs over
# one CPU's, checks that ratio against its target, and draws the speed-ups
# as an SVG.
#
# Usage: bench/scaling.sh (bench/dump_bench.sh runs it at its end)
# Settings (environment), besides those of bench/common.sh:
#   SCALING_RUNS       timed runs of each workload on each CPU count (default 5)
#   SCALING_SVG        where the plot goes (default $BENCH_DIR/scaling.svg)
#   SCALING_WORKLOADS  an extended regular expression: only the workloads whose
#                      names match it (default: all)
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
runs=${SCALING_RUNS:-5}
svg=${SCALING_SVG:-$dir/scaling.svg}
only=${SCALING_WORKLOADS:-}
((runs >= 1)) || { echo "SCALING_RUNS must be at least 1" >&2; exit 2; }
command -v python3 >/dev/null || install_missing python3
build_bench
make_files

# CPU counts: count|taskset's list ("" for all CPUs, unpinned).
ncpu=$(nproc)
sets=()
for n in 1 2 4 8; do
  ((n < ncpu || n == 1)) && sets+=("$n|0-$((n - 1))")
done
sets+=("$ncpu|")

chosen=()
for w in "${workloads[@]}"; do
  [ -z "$only" ] || [[ ${w%%|*} =~ $only ]] && chosen+=("$w")
done
((${#chosen[@]})) || { echo "no workload matches $only" >&2; exit 2; }

times=$(mktemp)
err=$(mktemp)
trap 'rm -f "$times" "$err"' EXIT

# One run of workload $1 (file $2) on CPU set $3 (index $4): adds its wall,
# user and system seconds to the times.
run_once() {
  local file=$2 cpus=$3 t status=0
  local pin=()
  [ -z "$cpus" ] || pin=(taskset -c "$cpus")
  t=$({
    TIMEFORMAT='%R %U %S'
    time "${pin[@]}" "$dump" -file "$file" >/dev/null 2>"$err"
  } 2>&1) || status=$?
  if ((status != 0)); then
    echo "vesk-dump -file $file on CPUs ${cpus:-all} ended with status $status: $(tail -1 "$err")" >&2
    exit 1
  fi
  echo "$1 $4 $t" >>"$times"
}

echo "== scaling: $runs rounds of ${#chosen[@]} workloads on ${#sets[@]} CPU counts" >&2
for w in "${chosen[@]}"; do
  IFS='|' read -r _ file _ <<<"$w"
  cat "$file" >/dev/null
done
for ((round = 1; round <= runs; round++)); do
  for wi in "${!chosen[@]}"; do
    IFS='|' read -r _ file _ <<<"${chosen[$wi]}"
    for si in "${!sets[@]}"; do
      IFS='|' read -r _ cpus <<<"${sets[$si]}"
      run_once "$wi" "$file" "$cpus" "$si"
    done
  done
  echo "   round $round done" >&2
done

# Medians of wall time and of CPU time (user + system), by workload and set.
declare -A wall cpu
while read -r wi si w c; do
  wall[$wi,$si]=$w cpu[$wi,$si]=$c
done < <(awk '{ print $1, $2, $3, $4 + $5 }' "$times" | sort -k1,1n -k2,2n -k3,3g | awk '
  { k = $1 " " $2; n[k]++; w[k, n[k]] = $3; c[k, n[k]] = $4 }
  END { for (k in n) {
          m = n[k]; h = int((m + 1) / 2)
          # The CPU times sorted apart from the wall times.
          for (i = 1; i <= m; i++) s[i] = c[k, i]
          for (i = 2; i <= m; i++) for (j = i; j > 1 && s[j - 1] > s[j]; j--) { t = s[j]; s[j] = s[j - 1]; s[j - 1] = t }
          mw = m % 2 ? w[k, h] : (w[k, h] + w[k, h + 1]) / 2
          mc = m % 2 ? s[h] : (s[h] + s[h + 1]) / 2
          print k, mw, mc } }')

last=$((${#sets[@]} - 1))
echo
echo "Scaling: the default listing, standard output to /dev/null, median of $runs runs;" \
  "$ncpu CPUs, one CPU is taskset -c 0, all is unpinned"
echo
header="| Workload |"
rule="|---|"
for s in "${sets[@]}"; do
  n=${s%%|*}
  header+=" $n CPU s |"
  rule+="---|"
done
for s in "${sets[@]:1}"; do
  header+=" x1, ${s%%|*} |"
  rule+="---|"
done
echo "$header CPU s, 1 | CPU s, all | CPU ratio |"
echo "$rule---|---|---|"
plot=$(mktemp)
trap 'rm -f "$times" "$err" "$plot"' EXIT
worst_cpu=0
worst_name=
short=()
for wi in "${!chosen[@]}"; do
  name=${chosen[$wi]%%|*}
  line="| $name |"
  for si in "${!sets[@]}"; do line+=" ${wall[$wi,$si]} |"; done
  for si in "${!sets[@]}"; do
    x=$(awk -v a="${wall[$wi,0]}" -v b="${wall[$wi,$si]}" 'BEGIN { printf "%.2f", a / b }')
    ((si == 0)) || line+=" $x |"
    echo "$name|${sets[$si]%%|*}|$x" >>"$plot"
  done
  ratio=$(awk -v a="${cpu[$wi,0]}" -v b="${cpu[$wi,$last]}" 'BEGIN { printf "%.2f", b / a }')
  echo "$line ${cpu[$wi,0]} | ${cpu[$wi,$last]} | $ratio |"
  # Runs of less than 50 ms of CPU on one CPU: the threads' start is most
  # of what they add, and the ratio mostly noise.
  if awk -v a="${cpu[$wi,0]}" 'BEGIN { exit !(a < 0.05) }'; then
    short+=("$name ($ratio)")
  elif awk -v a="$ratio" -v b="$worst_cpu" 'BEGIN { exit !(a > b) }'; then
    worst_cpu=$ratio worst_name=$name
  fi
done
echo
awk -v v="$worst_cpu" -v w="$worst_name" 'BEGIN {
  printf "- CPU time of the default listing over one CPU'"'"'s, every workload of 50 ms or more: %s (%s, on %s; the target is at most 1.3)\n",
    v <= 1.3 ? "met" : "not met", v, w }'
if ((${#short[@]})); then
  echo "  (workloads under 50 ms of CPU on one CPU, left out: $(printf '%s, ' "${short[@]}" | sed 's/, $//'))"
fi

# The plot: one line of speed-ups for each workload, and the line of a
# speed-up equal to the CPUs.
mkdir -p "$(dirname "$svg")"
python3 - "$plot" "$svg" "$ncpu" <<'EOF'
import sys
from html import escape

rows = [line.rstrip("\n").split("|") for line in open(sys.argv[1], encoding="utf-8")]
ncpu = int(sys.argv[3])
curves = {}
for name, cpus, x in rows:
    curves.setdefault(name, []).append((int(cpus), float(x)))
counts = sorted({c for pts in curves.values() for c, _ in pts})
top = max([ncpu] + [x for pts in curves.values() for _, x in pts])
width, height, left, right, up, down = 900, 560, 70, 330, 40, 60
plot_w, plot_h = width - left - right, height - up - down
def px(c):
    return left + (c - 1) / max(ncpu - 1, 1) * plot_w
def py(x):
    return up + plot_h - x / top * plot_h
colours = ["#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b", "#e377c2",
           "#7f7f7f", "#bcbd22", "#17becf", "#393b79", "#637939", "#8c6d31", "#843c39",
           "#7b4173", "#3182bd"]
out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
       f'viewBox="0 0 {width} {height}" font-family="sans-serif" font-size="12">',
       f'<rect width="{width}" height="{height}" fill="white"/>',
       f'<text x="{left}" y="22" font-size="15">vesk-dump: speed-up over one CPU '
       f'(default listing, output to /dev/null)</text>']
step = 1 if top <= 10 else 2 if top <= 20 else 5
y = 0
while y <= top:
    out.append(f'<line x1="{left}" y1="{py(y):.1f}" x2="{left + plot_w}" y2="{py(y):.1f}" '
               f'stroke="#ddd"/>')
    out.append(f'<text x="{left - 8}" y="{py(y) + 4:.1f}" text-anchor="end">{y}</text>')
    y += step
for c in counts:
    out.append(f'<line x1="{px(c):.1f}" y1="{up}" x2="{px(c):.1f}" y2="{up + plot_h}" '
               f'stroke="#ddd"/>')
    out.append(f'<text x="{px(c):.1f}" y="{up + plot_h + 18}" text-anchor="middle">{c}</text>')
out.append(f'<text x="{left + plot_w / 2}" y="{height - 15}" text-anchor="middle">CPUs</text>')
out.append(f'<text x="18" y="{up + plot_h / 2}" text-anchor="middle" '
           f'transform="rotate(-90 18 {up + plot_h / 2})">speed-up over one CPU</text>')
out.append(f'<line x1="{px(1):.1f}" y1="{py(1):.1f}" x2="{px(ncpu):.1f}" y2="{py(ncpu):.1f}" '
           f'stroke="#999" stroke-dasharray="5,4"/>')
for i, (name, pts) in enumerate(curves.items()):
    colour = colours[i % len(colours)]
    pts.sort()
    path = " ".join(f"{px(c):.1f},{py(x):.1f}" for c, x in pts)
    out.append(f'<polyline points="{path}" fill="none" stroke="{colour}" stroke-width="2"/>')
    for c, x in pts:
        out.append(f'<circle cx="{px(c):.1f}" cy="{py(x):.1f}" r="3" fill="{colour}"/>')
    ly = up + 10 + 20 * i
    out.append(f'<line x1="{width - right + 20}" y1="{ly}" x2="{width - right + 45}" y2="{ly}" '
               f'stroke="{colour}" stroke-width="2"/>')
    out.append(f'<text x="{width - right + 52}" y="{ly + 4}">{escape(name)} '
               f'({pts[-1][1]:.2f}x)</text>')
ly = up + 10 + 20 * len(curves)
out.append(f'<line x1="{width - right + 20}" y1="{ly}" x2="{width - right + 45}" y2="{ly}" '
           f'stroke="#999" stroke-dasharray="5,4"/>')
out.append(f'<text x="{width - right + 52}" y="{ly + 4}">as many times as CPUs</text>')
out.append("</svg>")
with open(sys.argv[2], "w", encoding="utf-8") as f:
    f.write("\n".join(out) + "\n")
EOF
echo
echo "The plot of the speed-ups: $svg"

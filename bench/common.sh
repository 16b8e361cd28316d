# What bench/dump_bench.sh, bench/scaling.sh and bench/limits.sh share: the
# settings, the release build, the generated files and the workloads. Sourced,
# after `set -euo pipefail`; defines src, dir, build, size, big_size, dump,
# single, floor and workloads.
#
# Settings (environment):
#   SIZE       size of the events and text files (default 256M; K, M, G suffixes)
#   BIG_SIZE   size of the file for the memory comparison (default 2G)
#   BENCH_DIR  where the generated files live (default ${TMPDIR:-/tmp}/vesk-bench);
#              they are made once and reused while the generator is unchanged
#   BUILD_DIR  the release build (default build-bench in the source tree)
#   NO_BUILD   set to 1 to take the binaries in BUILD_DIR as they are (the
#              files are still made with its make_queue_files when missing)
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
size=${SIZE:-256M}
big_size=${BIG_SIZE:-2G}
dir=${BENCH_DIR:-${TMPDIR:-/tmp}/vesk-bench}
build=${BUILD_DIR:-$src/build-bench}
dump=$build/vesk-dump
single=$build/bench/dump_single
floor=$build/bench/dump_floor

# install_missing PACKAGE...: installs the distribution's packages named.
install_missing() {
  (($#)) || return 0
  local as_root=()
  ((EUID == 0)) || as_root=(sudo)
  "${as_root[@]}" apt-get update -qq && "${as_root[@]}" apt-get install -y -qq "$@"
}

# Builds vesk-dump and the bench's programs in release mode. A build
# directory of another source tree is built as it is configured, from its
# own sources.
build_bench() {
  [ "${NO_BUILD:-0}" = 1 ] && return 0
  echo "== building in release mode in $build" >&2
  local home
  home=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
  if [ -z "$home" ] || [ "$(cd "$home" 2>/dev/null && pwd -P)" = "$(cd "$src" && pwd -P)" ]; then
    # Ninja when installed, for a new build directory; one made before keeps
    # the generator it was made with (CMake refuses another).
    local generator=()
    [ -f "$build/CMakeCache.txt" ] || ! command -v ninja >/dev/null || generator=(-G Ninja)
    cmake -S "$src" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
      -DVESK_BUILD_FUZZERS=OFF -DVESK_BUILD_BENCHMARKS=ON >/dev/null
  fi
  cmake --build "$build" -j"$(nproc)" --target vesk-dump make_queue_files dump_floor dump_single \
    >/dev/null
}

# The files, made once for each version of the generator's sources.
make_files() {
  local stamp
  stamp="size=$size big=$big_size $(cat "$src"/bench/make_queue_files.cc "$src"/bench/payloads.cc \
    "$src"/bench/payloads.h "$src"/testing/queue_writer.cc | md5sum | cut -c1-32)"
  [ "$(cat "$dir/stamp" 2>/dev/null)" != "$stamp" ] || return 0
  echo "== generating the files in $dir" >&2
  rm -rf "$dir"
  mkdir -p "$dir/small"
  "$build/bench/make_queue_files" set "$dir" "$size" 1
  "$build/bench/make_queue_files" events "$dir/big.dump.events.0001.log" "$big_size" 2
  "$build/bench/make_queue_files" worst "$dir"
  "$build/bench/make_queue_files" set "$dir/small" 1M 3
  "$build/bench/make_queue_files" large "$dir"
  # jq's input: each workload's JSON payloads, one a line.
  local f
  for f in "$dir"/bench.dump.tiny.0001.log "$dir"/worst.dump.*.0001.log \
    "$dir"/large.dump.*.0001.log; do
    "$dump" -header=false -pretty=false -file "$f" | sed -n '2~2p' | python3 -c '
import json, sys
for line in sys.stdin.buffer:
    try:
        json.loads(line)
    except (ValueError, RecursionError):
        continue
    sys.stdout.buffer.write(line)' >"${f%.0001.log}.jsonl"
  done
  echo "$stamp" >"$dir/stamp"
}

# Workloads: name|queue file|jq's input ("-" for none).
workloads=(
  "JSON events|$dir/bench.dump.events.0001.log|$dir/events.jsonl"
  "text|$dir/bench.dump.text.0001.log|-"
  "tiny|$dir/bench.dump.tiny.0001.log|$dir/bench.dump.tiny.jsonl"
  "nested|$dir/worst.dump.nested.0001.log|$dir/worst.dump.nested.jsonl"
  "repeated key|$dir/worst.dump.same-key.0001.log|$dir/worst.dump.same-key.jsonl"
  "17-digit doubles|$dir/worst.dump.doubles.0001.log|$dir/worst.dump.doubles.jsonl"
  "API export, 3 MB|$dir/large.dump.export.0001.log|$dir/large.dump.export.jsonl"
  "100 documents of 2 MiB|$dir/large.dump.documents.0001.log|$dir/large.dump.documents.jsonl"
  "nested 100 deep|$dir/worst.dump.nested-100.0001.log|-"
  "nested 1000 deep|$dir/worst.dump.nested-1000.0001.log|-"
  "many large payloads|$dir/large.dump.many.0001.log|-"
  "export-like documents, 1-4 MB|$dir/large.dump.exports.0001.log|$dir/large.dump.exports.jsonl"
  "documents of 0.1-3.3 MB|$dir/large.dump.mixed.0001.log|$dir/large.dump.mixed.jsonl"
  "single-object 3.3 MB documents|$dir/large.dump.projects.0001.log|$dir/large.dump.projects.jsonl"
)

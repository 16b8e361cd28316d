#!/usr/bin/env bash
# Builds the tests of the listing's one reader with its workers, and of the
# run's threads, with ThreadSanitizer and runs them, with the whole-run
# tests that go through the pipeline: a data race or a lock-order problem
# fails the script.
#
#   TSAN_BUILD  build directory (default build-tsan)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TSAN_BUILD:-build-tsan}

echo "== the parallel listing under ThreadSanitizer"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_WERROR=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
  -DBUILD_TESTING=ON -DVESK_BUILD_FUZZERS=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target listing_test pipeline_test \
  threads_pool_test threads_failure_test vesk-dump
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$build/listing_test"
# The pipeline's memory with slow files and slow output.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$build/pipeline_test"
for t in threads_pool_test threads_failure_test; do
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$build/vesk/cmd/vesk-dump/threads/$t"
done
# The built command on a file large enough to start the workers.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work/s.d.m.x.log" <<'PY'
import json, struct, sys
head = bytes.fromhex("0801" "1001")  # version 1, maxCount 1
frames = []
for i in range(30000):
    p = json.dumps({"n": i, "tags": ["a", "b"] * (i % 7), "v": i / 7}).encode()
    frames.append(b"~" + struct.pack(">I", len(p)) + b"~" + p)
open(sys.argv[1], "wb").write(struct.pack(">I", len(head)) + head + b"".join(frames * 8))
PY
TSAN_OPTIONS=halt_on_error=1 "$build/vesk-dump" -file "$work/s.d.m.x.log" | tail -1
echo "ThreadSanitizer passed"

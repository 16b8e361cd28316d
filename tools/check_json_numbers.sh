#!/usr/bin/env bash
# Cross-checks the JSON number reader and writer against node on many numbers
# (random bit patterns, random decimal texts, values near the notation
# thresholds and powers of ten).
#
# Usage: tools/check_json_numbers.sh [COUNT]   (default 1000000)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
count=${1:-1000000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

g++ -std=c++20 -O2 -Wall -Wextra -I"$root" -DVESK_SOURCE_DIR="\"$root\"" \
  "$root/vesk/cmd/vesk-dump/json/number_test.cc" "$root/vesk/cmd/vesk-dump/json/number.cc" \
  -lgtest -lgtest_main -pthread -o "$work/json_number_test"
VESK_NUMBER_CHECK_COUNT=$count "$work/json_number_test" --gtest_filter='JsonNumberTest.MatchesNode'

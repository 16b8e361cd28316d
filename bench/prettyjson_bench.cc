// Throughput of the JSON renderer over generated payloads, in payload bytes
// per second. Output goes to a sink that discards it.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "bench/payloads.h"
#include "vesk/cmd/vesk-dump/json/number.h"
#include "vesk/cmd/vesk-dump/json/renderer.h"

namespace vesk::dump {
namespace {

class NullSink final : public Sink {
 public:
  Error Write(std::string_view data) override {
    benchmark::DoNotOptimize(data.data());
    return Error();
  }
};

// Renders every payload once per iteration, flushing after each message as
// the command does.
void Run(benchmark::State& state, const std::vector<std::string>& payloads) {
  NullSink sink;
  Output out(sink);
  JsonRenderer renderer;
  size_t bytes = 0;
  for (const std::string& p : payloads) bytes += p.size();
  for (auto _ : state) {
    for (const std::string& p : payloads) {
      if (!renderer.Render(p, out)) state.SkipWithError("payload did not render");
      out.Append('\n');
      out.Flush();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["payload_bytes"] =
      static_cast<double>(bytes) / static_cast<double>(payloads.size());
}

void BM_Realistic(benchmark::State& state) {
  static const std::vector<std::string> payloads = bench::RealisticPayloads(2000, 1);
  Run(state, payloads);
}
BENCHMARK(BM_Realistic);

void BM_NumberHeavy(benchmark::State& state) {
  static const std::vector<std::string> payloads = bench::NumberPayloads(500, 2);
  Run(state, payloads);
}
BENCHMARK(BM_NumberHeavy);

void BM_StringHeavy(benchmark::State& state) {
  static const std::vector<std::string> payloads = bench::StringPayloads(500, 3);
  Run(state, payloads);
}
BENCHMARK(BM_StringHeavy);

void BM_Tiny(benchmark::State& state) {
  static const std::vector<std::string> payloads = [] {
    bench::Rng rng(4);
    std::vector<std::string> v;
    // Tiny payloads mix JSON with short texts; only the JSON ones are timed.
    while (v.size() < 20000) {
      std::string p = bench::TinyPayload(rng);
      if (p[0] == '{' || p[0] == '[') v.push_back(std::move(p));
    }
    return v;
  }();
  Run(state, payloads);
}
BENCHMARK(BM_Tiny);

// One payload of 1 MiB of zeros in an array: the most values per byte.
void BM_Zeros(benchmark::State& state) {
  static const std::vector<std::string> payloads = {bench::WorstPayload("zeros", 1 << 20)};
  Run(state, payloads);
}
BENCHMARK(BM_Zeros);

// Random doubles of 17 significant digits, as shortest round-trip texts.
const std::vector<std::string>& SeventeenDigitTexts() {
  static const std::vector<std::string> texts = [] {
    bench::Rng rng(5);
    std::vector<std::string> v;
    char buf[32];
    while (v.size() < 10000) {
      const double x = static_cast<double>(rng() >> 11) * 0x1p-53 * std::pow(10.0, rng() % 12 - 5);
      const std::string s(buf, std::to_chars(buf, buf + sizeof buf, x).ptr);
      size_t digits = 0;
      for (char c : s.substr(0, s.find('e'))) digits += c >= '0' && c <= '9';
      if (digits - (s.find_first_not_of("0.") - (s[0] == '0')) == 17) v.push_back(s);
    }
    return v;
  }();
  return texts;
}

// Reading them: the renderer's converter, and std::from_chars.
void BM_Read17Digits(benchmark::State& state) {
  const std::vector<std::string>& texts = SeventeenDigitTexts();
  for (auto _ : state) {
    for (const std::string& t : texts) benchmark::DoNotOptimize(ReadJsonNumber(t).value);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
}
BENCHMARK(BM_Read17Digits);

void BM_FromChars17Digits(benchmark::State& state) {
  const std::vector<std::string>& texts = SeventeenDigitTexts();
  for (auto _ : state) {
    for (const std::string& t : texts) {
      double x;
      std::from_chars(t.data(), t.data() + t.size(), x);
      benchmark::DoNotOptimize(x);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
}
BENCHMARK(BM_FromChars17Digits);

// Writing them: the renderer's writer, and std::to_chars.
void BM_Write17Digits(benchmark::State& state) {
  std::vector<double> values;
  for (const std::string& t : SeventeenDigitTexts()) values.push_back(ReadJsonNumber(t).value);
  char buf[kMaxJsonNumberText];
  for (auto _ : state) {
    for (double x : values) benchmark::DoNotOptimize(WriteJsonNumber(x, buf));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_Write17Digits);

void BM_ToChars17Digits(benchmark::State& state) {
  std::vector<double> values;
  for (const std::string& t : SeventeenDigitTexts()) values.push_back(ReadJsonNumber(t).value);
  char buf[32];
  for (auto _ : state) {
    for (double x : values) benchmark::DoNotOptimize(std::to_chars(buf, buf + sizeof buf, x).ptr);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_ToChars17Digits);

// One payload of 1 MiB of 17-digit doubles in an array.
void BM_Doubles(benchmark::State& state) {
  static const std::vector<std::string> payloads = [] {
    std::string p = "[";
    while (p.size() < (1 << 20)) {
      for (const std::string& t : SeventeenDigitTexts()) p += t + ",";
    }
    p.back() = ']';
    return std::vector<std::string>{p};
  }();
  Run(state, payloads);
}
BENCHMARK(BM_Doubles);

}  // namespace
}  // namespace vesk::dump

BENCHMARK_MAIN();

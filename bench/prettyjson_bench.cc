// Throughput of the JSON renderer over generated payloads, in payload bytes
// per second. Output goes to a sink that discards it.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/payloads.h"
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

}  // namespace
}  // namespace vesk::dump

BENCHMARK_MAIN();

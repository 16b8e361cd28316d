// Writes generated payloads to standard output, one a line.
// Usage: write_payloads realistic|numbers|strings COUNT [SEED]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bench/payloads.h"

// Builds the whole set in memory before writing any of it, so a usage error or an unknown kind
// returns 2 with standard output still empty.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s realistic|numbers|strings COUNT [SEED]\n", argv[0]);
    return 2;
  }
  const std::string_view kind = argv[1];
  const size_t count = std::strtoull(argv[2], nullptr, 10);
  // Without SEED this is 1, as in BM_Realistic, so "realistic 2000" requests the same payloads as
  // that benchmark.
  const uint32_t seed = argc > 3 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 1;
  std::vector<std::string> payloads;
  if (kind == "realistic") {
    payloads = vesk::bench::RealisticPayloads(count, seed);
  } else if (kind == "numbers") {
    payloads = vesk::bench::NumberPayloads(count, seed);
  } else if (kind == "strings") {
    payloads = vesk::bench::StringPayloads(count, seed);
  } else {
    std::fprintf(stderr, "unknown kind %s\n", argv[1]);
    return 2;
  }
  for (const std::string& p : payloads) {
    std::fwrite(p.data(), 1, p.size(), stdout);
    std::fputc('\n', stdout);
  }
  // Flushing here turns a failure to write the last buffered bytes into status 1; the implicit
  // flush at exit would not report it.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

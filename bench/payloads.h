#ifndef VESK_BENCH_PAYLOADS_H_
#define VESK_BENCH_PAYLOADS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::bench {

// Compact JSON payloads (one line each, no raw line feeds), the same for the
// same seed.

// Event-like objects of 100 B to 4 KiB: nested objects and arrays of strings
// and numbers, some non-ASCII text and escapes.
std::vector<std::string> RealisticPayloads(size_t count, uint32_t seed);
// Objects holding arrays of integers and decimal fractions, about 4 KiB each.
std::vector<std::string> NumberPayloads(size_t count, uint32_t seed);
// Objects holding long texts, mostly ASCII with some non-ASCII and escapes.
std::vector<std::string> StringPayloads(size_t count, uint32_t seed);

}  // namespace vesk::bench

#endif  // VESK_BENCH_PAYLOADS_H_

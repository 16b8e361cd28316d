#ifndef VESK_TESTING_TZIF_WRITER_H_
#define VESK_TESTING_TZIF_WRITER_H_

// Builds zone files (TZif, versions 1 to 4) byte by byte, for tests and
// fuzz targets.

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::test {

// A local time type: its offset from UTC and whether it is daylight time.
struct TzifType {
  int32_t utoff;
  bool isdst;
};

// The contents of a zone file to build; one data block serves both the
// 32-bit and the 64-bit part unless BuildTzif is given another for the first.
struct TzifSpec {
  char version = '2';  // '\0' for version 1: one 32-bit block, no footer
  std::vector<int64_t> times;
  std::vector<uint8_t> type_of;
  std::vector<TzifType> types = {{0, false}};
  uint32_t leapcnt = 0;
  bool with_footer = true;
  std::string footer;

  TzifSpec Version(char v) const;
  TzifSpec Leaps(uint32_t n) const;
  TzifSpec NoFooter() const;
};

// Transitions at `times` to the types `type_of` (indices into `types`),
// with `footer` as the rule for the instants after the last one.
TzifSpec MakeTzif(std::vector<int64_t> times, std::vector<uint8_t> type_of,
                  std::vector<TzifType> types, std::string footer = "");

// A zone at `utoff` seconds east of UTC (not INT32_MIN) for all time: no
// transitions, and a footer rule saying the same when it can (within 24
// hours).
TzifSpec FixedTzif(int32_t utoff);

// The file's bytes; `v1`, when given, is the 32-bit block's contents.
std::string BuildTzif(const TzifSpec& s, const TzifSpec* v1 = nullptr);

}  // namespace vesk::test

#endif  // VESK_TESTING_TZIF_WRITER_H_

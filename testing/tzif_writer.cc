/*
 * BuildTzif lays out a TzifSpec as bytes: for version 1 a single block with 4-byte times,
 * otherwise that block, a second one with 8-byte times, and an optional footer between newlines.
 * PutBlock writes either kind, its numbers big-endian through Put32 and Put64. Nothing is
 * validated, so a spec can also describe a malformed file.
 */
#include "testing/tzif_writer.h"

#include <cstdlib>
#include <utility>

namespace vesk::test {

namespace {

void Put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift);
}
void Put64(std::string& out, uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift);
}

void PutBlock(std::string& out, char version, const TzifSpec& s, int time_size) {
  out += "TZif";
  out += version;
  out.append(15, '\0');
  const uint32_t typecnt = static_cast<uint32_t>(s.types.size());
  // The header's counts, in order: UT/local indicators, standard/wall indicators, leap seconds,
  // transitions, types, abbreviation bytes. The transition count comes from `times`, so `type_of`
  // needs the same length for the layout to hold.
  for (uint32_t count :
       {typecnt, typecnt, s.leapcnt, static_cast<uint32_t>(s.times.size()), typecnt, uint32_t{4}}) {
    Put32(out, count);
  }
  for (int64_t t : s.times) {
    if (time_size == 8) {
      Put64(out, static_cast<uint64_t>(t));
    } else {
      // Keeps only the low 32 bits of the time.
      Put32(out, static_cast<uint32_t>(t));
    }
  }
  for (uint8_t i : s.type_of) out += static_cast<char>(i);
  for (const TzifType& t : s.types) {
    Put32(out, static_cast<uint32_t>(t.utoff));
    out += static_cast<char>(t.isdst ? 1 : 0);
    out += '\0';
  }
  // Four bytes, counting the terminating NUL, to match the last count in the header.
  out += std::string("ABC", 4);
  for (uint32_t i = 0; i < s.leapcnt; ++i) {
    // A leap second that, if it were applied, would shift nothing here but
    // would break the layout if its size were miscounted.
    if (time_size == 8) {
      Put64(out, 78796800 + i);
    } else {
      Put32(out, 78796800 + i);
    }
    Put32(out, i + 1);
  }
  out.append(typecnt, '\0');
  out.append(typecnt, '\0');
}

}  // namespace

TzifSpec TzifSpec::Version(char v) const {
  TzifSpec s = *this;
  s.version = v;
  return s;
}

TzifSpec TzifSpec::Leaps(uint32_t n) const {
  TzifSpec s = *this;
  s.leapcnt = n;
  return s;
}

TzifSpec TzifSpec::NoFooter() const {
  TzifSpec s = *this;
  s.with_footer = false;
  return s;
}

TzifSpec MakeTzif(std::vector<int64_t> times, std::vector<uint8_t> type_of,
                  std::vector<TzifType> types, std::string footer) {
  TzifSpec s;
  s.times = std::move(times);
  s.type_of = std::move(type_of);
  s.types = std::move(types);
  s.footer = std::move(footer);
  return s;
}

// For utoff 3600, west is -3600 and m is 3600, so the rule becomes "<ZZZ>-1:0:0"; for -5400 it is
// "<ZZZ>1:30:0".
TzifSpec FixedTzif(int32_t utoff) {
  // The rule's offset is west of UTC, in hours, minutes and seconds.
  const int64_t west = -int64_t{utoff};
  const uint64_t m = static_cast<uint64_t>(west < 0 ? -west : west);
  std::string rule = "<ZZZ>";
  if (west < 0) rule += '-';
  rule +=
      std::to_string(m / 3600) + ":" + std::to_string(m / 60 % 60) + ":" + std::to_string(m % 60);
  return MakeTzif({}, {}, {{utoff, false}}, rule);
}

std::string BuildTzif(const TzifSpec& s, const TzifSpec* v1) {
  std::string out;
  if (s.version == '\0') {
    PutBlock(out, '\0', s, 4);
    return out;
  }
  PutBlock(out, s.version, v1 ? *v1 : s, 4);
  PutBlock(out, s.version, s, 8);
  if (s.with_footer) out += "\n" + s.footer + "\n";
  return out;
}

}  // namespace vesk::test

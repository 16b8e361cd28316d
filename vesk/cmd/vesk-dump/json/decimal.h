#ifndef VESK_CMD_VESK_DUMP_JSON_DECIMAL_H_
#define VESK_CMD_VESK_DUMP_JSON_DECIMAL_H_

// Exact conversions between decimals of up to 19 digits and doubles, by
// products with the 128-bit powers of five of pow5_table.h: fast paths that
// settle almost every number, and say so when they cannot.
//
// Invariants:
// - A power of five is truncated, so the true product lies in [P, P + w)
//   for a computed product P and a multiplier w below 2^64: exact when the
//   power is (5^0 to 5^55), else strictly above P. A result stands only
//   when no such difference can change it; otherwise the functions give up
//   and the caller takes the general way.
// - Ties (a decimal exactly halfway between two doubles, or a double exactly
//   halfway between two decimals) are settled exactly or given up.

#include <cstdint>

namespace vesk::dump::json {

// Sets *x to the double nearest to w * 10^q (ties to even), for w > 0 and
// a normal, finite result; false when it cannot tell or the result is not
// normal and finite.
bool NearestDouble(uint64_t w, int q, double* x);

// The shortest decimal that reads back as the double x, when it has 16 or
// 17 significant digits: sets *digits to them as an integer and *point to
// the decimal exponent of the first digit (x = 0.ddd... * 10^(point + 1)).
// False, and nothing set, for x <= 0, x not normal, x a power of two (whose
// interval of decimals that read back is lopsided), a shortest form of 15
// digits or fewer, and near ties.
bool Shortest16Or17(double x, uint64_t* digits, int* point);

}  // namespace vesk::dump::json

#endif  // VESK_CMD_VESK_DUMP_JSON_DECIMAL_H_

#ifndef VESK_TESTING_COLLIDING_KEYS_H_
#define VESK_TESTING_COLLIDING_KEYS_H_

// Keys chosen to defeat the JSON renderer's key table: distinct keys that
// all have one KeyHash value, found by inverting that hash. For the tests,
// the fuzzer and the benchmarks of the renderer's bound on lookup work.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::test {

// `count` distinct 16-byte keys of printable ASCII other than " and \, all
// with KeyHash == hash. With `same_prefix` they also share their first eight
// bytes, so that telling any two apart takes a whole comparison. The same
// arguments give the same keys.
std::vector<std::string> CollidingKeys(size_t count, uint32_t hash, uint64_t seed,
                                       bool same_prefix = false);

// One JSON object: `head` members "k0".."k<head-1>" with one of them
// repeated, which keeps its keys looked up, then a member for each of `keys`,
// every value 0.
std::string CollidingKeysObject(size_t head, const std::vector<std::string>& keys);

}  // namespace vesk::test

#endif  // VESK_TESTING_COLLIDING_KEYS_H_

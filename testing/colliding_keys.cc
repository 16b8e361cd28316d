#include "testing/colliding_keys.h"

#include <cstring>
#include <random>
#include <string_view>
#include <unordered_set>

#include "vesk/cmd/vesk-dump/json/members.h"

namespace vesk::test {

namespace {

using dump::json::KeyHash;
using dump::json::KeyPrefix;

constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;  // KeyHash's multiplier

// The inverse of an odd number modulo 2^64, by Newton's iteration.
constexpr uint64_t Inverse(uint64_t a) {
  uint64_t x = a;
  for (int i = 0; i < 6; ++i) x *= 2 - a * x;
  return x;
}
static_assert(Inverse(kMul) * kMul == 1);

bool Printable(uint64_t bytes) {
  for (int i = 0; i < 8; ++i) {
    const auto c = static_cast<unsigned char>(bytes >> (8 * i));
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> CollidingKeys(size_t count, uint32_t hash, uint64_t seed,
                                       bool same_prefix) {
  // For a 16-byte key of first bytes p and last bytes w (w read as a
  // little-endian integer), KeyHash is the top half of (x ^ w) * kMul, where
  // x follows from p alone. So x ^ w must be Inverse(kMul) * (hash << 32 | l)
  // for some l; picking w's low half fixes l, and with it w's high half,
  // which is printable about once in sixty tries.
  constexpr uint64_t kInverse = Inverse(kMul);
  std::mt19937_64 rng(seed);
  auto printable_byte = [&] {
    char c;
    do c = static_cast<char>(0x20 + rng() % 95);
    while (c == '"' || c == '\\');
    return c;
  };
  std::vector<std::string> keys;
  std::unordered_set<std::string> seen;
  std::string key(16, ' ');
  for (size_t i = 0; i < 8; ++i) key[i] = printable_byte();
  while (keys.size() < count) {
    if (!same_prefix)
      for (size_t i = 0; i < 8; ++i) key[i] = printable_byte();
    const uint64_t prefix = KeyPrefix(key, key.data() + key.size());
    const uint64_t h1 = (prefix ^ 16) * kMul;
    const uint64_t x = h1 ^ (h1 >> 29);
    uint64_t w;
    for (;;) {
      uint64_t low = 0;
      for (int i = 0; i < 4; ++i)
        low |= uint64_t{static_cast<unsigned char>(printable_byte())} << (8 * i);
      const uint64_t z_low = (x ^ low) & 0xFFFFFFFF;
      const uint64_t l = (kMul * z_low) & 0xFFFFFFFF;
      const uint64_t z = kInverse * (uint64_t{hash} << 32 | l);
      w = z ^ x;
      if ((w & 0xFFFFFFFF) == low && Printable(w)) break;
    }
    for (int i = 0; i < 8; ++i) key[8 + i] = static_cast<char>(w >> (8 * i));
    if (KeyHash(prefix, key) != hash) continue;  // cannot happen but for a slip above
    if (seen.insert(key).second) keys.push_back(key);
  }
  return keys;
}

std::string CollidingKeysObject(size_t head, const std::vector<std::string>& keys) {
  std::string s = "{";
  for (size_t i = 0; i < head; ++i) s += "\"k" + std::to_string(i) + "\":0,";
  s += "\"k0\":1";
  for (const std::string& k : keys) s += ",\"" + k + "\":0";
  s += '}';
  return s;
}

}  // namespace vesk::test

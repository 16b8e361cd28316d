#include "vesk/cmd/vesk-dump/json/members.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "testing/colliding_keys.h"

namespace vesk::dump::json {
namespace {

// Keys looked up in a KeyTable with their real hashes: the table is told
// which position holds which key, and counts, through `calls`, how often it
// asked.
class Keys {
 public:
  explicit Keys(std::vector<std::string> keys) : keys_(std::move(keys)) {
    for (const std::string& k : keys_) prefixes_.push_back(KeyPrefix(k, k.data() + k.size()));
  }
  size_t size() const { return keys_.size(); }
  // FindOrAdd for key i, which goes to position `pos` if it is new; the
  // table's positions hold the keys of `at`.
  uint32_t FindOrAdd(KeyTable& table, size_t i, uint32_t pos, const std::vector<size_t>& at) {
    const std::string& k = keys_[i];
    return table.FindOrAdd(KeyHash(prefixes_[i], k), pos, [&](uint32_t p) -> size_t {
      ++calls;
      const std::string& other = keys_[at[p]];
      if (other == k) return 0;
      return prefixes_[at[p]] == prefixes_[i] && other.size() == k.size() && k.size() > 8
                 ? 1 + (k.size() - 1) / 8
                 : 1;
    });
  }
  size_t calls = 0;

 private:
  std::vector<std::string> keys_;
  std::vector<uint64_t> prefixes_;
};

// Adds every key in turn, then looks each up again; returns how many
// lookups in all there were before the table gave up (all of them if it
// didn't).
size_t AddAndRepeat(Keys& keys, KeyTable& table) {
  table.Reset(256);
  std::vector<size_t> at;
  size_t lookups = 0;
  for (size_t i = 0; i < keys.size(); ++i, ++lookups) {
    const uint32_t r = keys.FindOrAdd(table, i, static_cast<uint32_t>(at.size()), at);
    if (r == KeyTable::kGaveUp) return lookups;
    EXPECT_EQ(r, KeyTable::kNone) << "key " << i;
    at.push_back(i);
  }
  for (size_t i = 0; i < keys.size(); ++i, ++lookups) {
    const uint32_t r = keys.FindOrAdd(table, i, static_cast<uint32_t>(at.size()), at);
    if (r == KeyTable::kGaveUp) return lookups;
    EXPECT_EQ(r, i) << "key " << i;
  }
  return lookups;
}

// Keys that all share one hash value: without a bound every lookup would
// compare with all the keys before it. Every slot probed holds a key of
// that hash, so the comparisons the table asks for count its probes; they
// stay within kWorkPerLookup for each lookup and the slack, at every size:
// linear, however many keys collide, with whole comparisons or without.
TEST(KeyTableTest, CollidingKeysGiveUpWithinTheBound) {
  for (const bool same_prefix : {false, true}) {
    for (const size_t n : {2000, 20000, 100000}) {
      SCOPED_TRACE(testing::Message() << n << " keys, same prefix " << same_prefix);
      Keys keys(test::CollidingKeys(n, 0xC0FFEE, 3, same_prefix));
      KeyTable table;
      const size_t lookups = AddAndRepeat(keys, table);
      EXPECT_TRUE(table.exhausted());
      EXPECT_EQ(table.credit(), 0u);
      EXPECT_LT(lookups, n);
      EXPECT_LE(keys.calls, KeyTable::kWorkPerLookup * (lookups + 1) + KeyTable::kWorkSlack);
      table.Reset(256);
      EXPECT_FALSE(table.exhausted());
      EXPECT_EQ(table.credit(), KeyTable::kWorkSlack);
    }
  }
}

// Keys of the shapes objects have never come near the bound: every key is
// added, then found, at a small fraction of kWorkPerLookup each.
TEST(KeyTableTest, OrdinaryKeysStayFarFromTheBound) {
  std::mt19937_64 rng(5);
  const std::vector<std::pair<const char*, std::string (*)(size_t, std::mt19937_64&)>> shapes = {
      {"k%d", [](size_t i, std::mt19937_64&) { return "k" + std::to_string(i); }},
      {"%08d",
       [](size_t i, std::mt19937_64&) {
         char b[16];
         std::snprintf(b, sizeof b, "%08zu", i);
         return std::string(b);
       }},
      {"field_%d_name",
       [](size_t i, std::mt19937_64&) { return "field_" + std::to_string(i) + "_name"; }},
      {"user.%06d.email",
       [](size_t i, std::mt19937_64&) {
         char b[32];
         std::snprintf(b, sizeof b, "user.%06zu.email", i);
         return std::string(b);
       }},
      {"hex ids",
       [](size_t, std::mt19937_64& r) {
         char b[40];
         std::snprintf(b, sizeof b, "%016llx-%08llx", static_cast<unsigned long long>(r()),
                       static_cast<unsigned long long>(r() >> 32));
         return std::string(b);
       }},
      {"16 random bytes",
       [](size_t, std::mt19937_64& r) {
         std::string s(16, ' ');
         for (char& c : s) c = static_cast<char>(0x21 + r() % 94);
         return s;
       }},
  };
  for (const auto& [name, make] : shapes) {
    for (const size_t n : {300, 5000, 100000}) {
      SCOPED_TRACE(testing::Message() << n << " keys of shape " << name);
      std::vector<std::string> v;
      for (size_t i = 0; i < n; ++i) v.push_back(make(i, rng));
      std::sort(v.begin(), v.end());
      v.erase(std::unique(v.begin(), v.end()), v.end());
      std::shuffle(v.begin(), v.end(), rng);
      Keys keys(std::move(v));
      KeyTable table;
      const size_t lookups = AddAndRepeat(keys, table);
      EXPECT_FALSE(table.exhausted());
      EXPECT_EQ(lookups, 2 * keys.size());
      // Work of at most half the bound: credit of at least the other half.
      EXPECT_GE(table.credit(), KeyTable::kWorkSlack + KeyTable::kWorkPerLookup * lookups / 2);
    }
  }
}

}  // namespace
}  // namespace vesk::dump::json

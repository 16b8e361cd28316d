#include "vesk/cmd/vesk-dump/json/merge.h"

#include <algorithm>
#include <cstring>

namespace vesk::dump::json {

namespace {

// The first eight bytes of a key as a number that orders as they do (zeros
// after a shorter key): most comparisons are settled by it alone.
uint64_t Prefix(std::string_view key) {
  unsigned char b[8] = {};
  std::memcpy(b, key.data(), std::min<size_t>(8, key.size()));
  uint64_t v = 0;
  for (unsigned char c : b) v = v << 8 | c;
  return v;
}

}  // namespace

void MergeMembers(std::span<const std::span<const MemberRef>> lists, std::vector<MemberRef>* out) {
  struct Head {
    uint64_t prefix;  // of the key at next
    uint32_t list;
    uint32_t next;  // within the list
  };
  // A min-heap on (key, later list first).
  auto after = [&](const Head& a, const Head& b) {
    if (a.prefix != b.prefix) return a.prefix > b.prefix;
    const int c = lists[a.list][a.next].key.compare(lists[b.list][b.next].key);
    return c != 0 ? c > 0 : a.list < b.list;
  };
  std::vector<Head> heap;
  heap.reserve(lists.size());
  size_t total = 0;
  for (size_t i = 0; i < lists.size(); ++i) {
    total += lists[i].size();
    if (!lists[i].empty()) heap.push_back({Prefix(lists[i][0].key), static_cast<uint32_t>(i), 0});
  }
  out->reserve(out->size() + total);
  std::make_heap(heap.begin(), heap.end(), after);
  const size_t first = out->size();
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), after);
    Head& h = heap.back();
    const MemberRef& m = lists[h.list][h.next];
    // The first of equal keys to come out is the latest one's.
    if (out->size() == first || out->back().key != m.key) out->push_back(m);
    if (++h.next == lists[h.list].size()) {
      heap.pop_back();
    } else {
      h.prefix = Prefix(lists[h.list][h.next].key);
      std::push_heap(heap.begin(), heap.end(), after);
    }
  }
}

void MergeMembers(std::span<const std::span<const MemberRef>> lists, size_t parts, Helpers* helpers,
                  std::vector<MemberRef>* out) {
  // Below this many members an interval is not worth a task.
  constexpr size_t kLeastPerPart = 4096;
  size_t total = 0;
  for (const auto& l : lists) total += l.size();
  parts = std::min(parts, total / kLeastPerPart);
  if (parts < 2) {
    MergeMembers(lists, out);
    return;
  }
  // The splitters: keys at even steps of each list, sorted, every so many.
  constexpr size_t kSamplesPerPart = 8;
  std::vector<std::string_view> samples;
  for (const auto& l : lists) {
    const size_t step = std::max<size_t>(1, l.size() * lists.size() / (parts * kSamplesPerPart));
    for (size_t i = step / 2; i < l.size(); i += step) samples.push_back(l[i].key);
  }
  std::sort(samples.begin(), samples.end());
  std::vector<std::string_view> splitters;
  for (size_t j = 1; j < parts; ++j) {
    const std::string_view s = samples[j * samples.size() / parts];
    if (splitters.empty() || splitters.back() < s) splitters.push_back(s);
  }
  const size_t n = splitters.size() + 1;  // intervals
  // cuts[l * (n + 1) + j]: where interval j begins in list l.
  std::vector<size_t> cuts(lists.size() * (n + 1));
  for (size_t l = 0; l < lists.size(); ++l) {
    const auto& list = lists[l];
    size_t* const c = &cuts[l * (n + 1)];
    c[0] = 0;
    for (size_t j = 1; j < n; ++j) {
      c[j] = static_cast<size_t>(
          std::lower_bound(list.begin() + static_cast<ptrdiff_t>(c[j - 1]), list.end(),
                           splitters[j - 1],
                           [](const MemberRef& m, std::string_view k) { return m.key < k; }) -
          list.begin());
    }
    c[n] = list.size();
  }
  std::vector<std::vector<MemberRef>> merged(n);
  TaskGroup group(n, [&](size_t j) {
    std::vector<std::span<const MemberRef>> sub;
    sub.reserve(lists.size());
    for (size_t l = 0; l < lists.size(); ++l) {
      const size_t* const c = &cuts[l * (n + 1)];
      sub.push_back(lists[l].subspan(c[j], c[j + 1] - c[j]));
    }
    MergeMembers(sub, &merged[j]);
  });
  RunGroup(helpers, group);
  size_t kept = 0;
  for (const auto& m : merged) kept += m.size();
  out->reserve(out->size() + kept);
  for (const auto& m : merged) out->insert(out->end(), m.begin(), m.end());
}

}  // namespace vesk::dump::json

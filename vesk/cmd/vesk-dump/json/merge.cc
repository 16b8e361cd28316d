#include "vesk/cmd/vesk-dump/json/merge.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "vesk/cmd/vesk-dump/json/decode.h"
#include "vesk/cmd/vesk-dump/json/members.h"

namespace vesk::dump::json {

MemberRef KeyRef(const char* quote, const char* end, uint32_t source, uint32_t node) {
  const char* const k = quote + 1;
  const char* q = k;
  bool decoded = false;
  // Any escape or byte above ASCII goes through DecodedBytes, which gives
  // a well-formed sequence back as it is. (A quote after a backslash may
  // end the scan: the key is decoded then, and its length not needed.)
  for (; *q != '"'; ++q) decoded |= *q == '\\' || static_cast<unsigned char>(*q) >= 0x80;
  const uint64_t prefix =
      decoded ? DecodedPrefix(k, end) : KeyPrefix({k, static_cast<size_t>(q - k)}, end);
  assert(node < kMaxMemberNode);
  return {prefix, k, source, node, decoded};
}

int CompareMembers(const MemberRef& a, const MemberRef& b, const char* end) {
  if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
  return CompareKeys({a.key, a.decoded != 0}, {b.key, b.decoded != 0}, end);
}

void MergeMembers(std::span<const std::span<const MemberRef>> lists, const char* end,
                  std::vector<MemberRef>* out) {
  struct Head {
    uint32_t list;
    uint32_t next;  // within the list
  };
  // A min-heap on (key, later list first).
  auto after = [&](const Head& a, const Head& b) {
    const int c = CompareMembers(lists[a.list][a.next], lists[b.list][b.next], end);
    return c != 0 ? c > 0 : a.list < b.list;
  };
  std::vector<Head> heap;
  heap.reserve(lists.size());
  size_t total = 0;
  for (size_t i = 0; i < lists.size(); ++i) {
    total += lists[i].size();
    if (!lists[i].empty()) heap.push_back({static_cast<uint32_t>(i), 0});
  }
  out->reserve(out->size() + total);
  std::make_heap(heap.begin(), heap.end(), after);
  const size_t first = out->size();
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), after);
    Head& h = heap.back();
    const MemberRef& m = lists[h.list][h.next];
    // The first of equal keys to come out is the latest one's.
    if (out->size() == first || CompareMembers(out->back(), m, end) != 0) out->push_back(m);
    if (++h.next == lists[h.list].size()) {
      heap.pop_back();
    } else {
      std::push_heap(heap.begin(), heap.end(), after);
    }
  }
}

void MergeMembers(std::span<const std::span<const MemberRef>> lists, const char* end, size_t parts,
                  Helpers* helpers, std::vector<MemberRef>* out) {
  // Below this many members an interval is not worth a task.
  constexpr size_t kLeastPerPart = 4096;
  size_t total = 0;
  for (const auto& l : lists) total += l.size();
  parts = std::min(parts, total / kLeastPerPart);
  if (parts < 2) {
    MergeMembers(lists, end, out);
    return;
  }
  auto less = [end](const MemberRef& a, const MemberRef& b) {
    return CompareMembers(a, b, end) < 0;
  };
  // The splitters: keys at even steps of each list, sorted, every so many.
  constexpr size_t kSamplesPerPart = 8;
  std::vector<MemberRef> samples;
  for (const auto& l : lists) {
    const size_t step = std::max<size_t>(1, l.size() * lists.size() / (parts * kSamplesPerPart));
    for (size_t i = step / 2; i < l.size(); i += step) samples.push_back(l[i]);
  }
  std::sort(samples.begin(), samples.end(), less);
  std::vector<MemberRef> splitters;
  for (size_t j = 1; j < parts; ++j) {
    const MemberRef& s = samples[j * samples.size() / parts];
    if (splitters.empty() || less(splitters.back(), s)) splitters.push_back(s);
  }
  const size_t n = splitters.size() + 1;  // intervals
  // cuts[l * (n + 1) + j]: where interval j begins in list l.
  std::vector<size_t> cuts(lists.size() * (n + 1));
  for (size_t l = 0; l < lists.size(); ++l) {
    const auto& list = lists[l];
    size_t* const c = &cuts[l * (n + 1)];
    c[0] = 0;
    for (size_t j = 1; j < n; ++j) {
      c[j] = static_cast<size_t>(std::lower_bound(list.begin() + static_cast<ptrdiff_t>(c[j - 1]),
                                                  list.end(), splitters[j - 1], less) -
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
    MergeMembers(sub, end, &merged[j]);
  });
  RunGroup(helpers, group);
  size_t kept = 0;
  for (const auto& m : merged) kept += m.size();
  out->reserve(out->size() + kept);
  for (const auto& m : merged) out->insert(out->end(), m.begin(), m.end());
}

}  // namespace vesk::dump::json

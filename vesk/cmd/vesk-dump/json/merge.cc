#include "vesk/cmd/vesk-dump/json/merge.h"

#include <algorithm>

namespace vesk::dump::json {

void MergeMembers(std::span<const std::span<const MemberRef>> lists, std::vector<MemberRef>* out) {
  struct Head {
    uint32_t list;
    uint32_t next;  // within the list
  };
  // A min-heap on (key, later list first).
  auto after = [&](const Head& a, const Head& b) {
    const int c = lists[a.list][a.next].key.compare(lists[b.list][b.next].key);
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
    if (out->size() == first || out->back().key != m.key) out->push_back(m);
    if (++h.next == lists[h.list].size()) {
      heap.pop_back();
    } else {
      std::push_heap(heap.begin(), heap.end(), after);
    }
  }
}

}  // namespace vesk::dump::json

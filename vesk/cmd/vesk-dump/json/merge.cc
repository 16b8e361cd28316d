#include "vesk/cmd/vesk-dump/json/merge.h"

#include <algorithm>

#include "vesk/cmd/vesk-dump/json/decode.h"
#include "vesk/cmd/vesk-dump/json/members.h"

namespace vesk::dump::json {

namespace {

// A key as the merge compares it.
struct Key {
  uint64_t prefix;  // KeyPrefix of its decoded bytes
  KeyView view;
};

// The key whose opening quote is at `quote`, in a payload that ends at
// `end`.
Key KeyAt(const char* quote, const char* end) {
  const char* const k = quote + 1;
  const char* q = k;
  bool decoded = false;
  // Any escape or byte above ASCII goes through DecodedBytes, which gives
  // a well-formed sequence back as it is. (A quote after a backslash may
  // end the scan: the key is decoded then, and its length not needed.)
  for (; *q != '"'; ++q) decoded |= *q == '\\' || static_cast<unsigned char>(*q) >= 0x80;
  const uint64_t prefix =
      decoded ? DecodedPrefix(k, end) : KeyPrefix({k, static_cast<size_t>(q - k)}, end);
  return {prefix, {k, decoded}};
}

int Compare(const Key& a, const Key& b, const char* end) {
  if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
  return CompareKeys(a.view, b.view, end);
}

}  // namespace

void MergeMembers(std::span<const MemberList> lists, std::string_view payload,
                  std::vector<MemberRef>* out) {
  const char* const base = payload.data();
  const char* const end = base + payload.size();
  struct Head {
    Key key;  // of the member at next
    uint32_t list;
    uint32_t next;  // within the list
  };
  // A min-heap on (key, later list first).
  auto after = [&](const Head& a, const Head& b) {
    const int c = Compare(a.key, b.key, end);
    return c != 0 ? c > 0 : a.list < b.list;
  };
  auto key_of = [&](const MemberList& l, uint32_t i) {
    return KeyAt(base + l.members[2 * i], end);
  };
  std::vector<Head> heap;
  heap.reserve(lists.size());
  size_t total = 0;
  for (size_t i = 0; i < lists.size(); ++i) {
    total += lists[i].count;
    if (lists[i].count != 0) heap.push_back({key_of(lists[i], 0), static_cast<uint32_t>(i), 0});
  }
  out->reserve(out->size() + total);
  std::make_heap(heap.begin(), heap.end(), after);
  Key last{};
  bool any = false;
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), after);
    Head& h = heap.back();
    const MemberList& l = lists[h.list];
    // The first of equal keys to come out is the latest one's.
    if (!any || Compare(last, h.key, end) != 0) {
      out->push_back({base + l.members[2 * h.next], l.source, l.members[2 * h.next + 1]});
      last = h.key;
      any = true;
    }
    if (++h.next == l.count) {
      heap.pop_back();
    } else {
      h.key = key_of(l, h.next);
      std::push_heap(heap.begin(), heap.end(), after);
    }
  }
}

void MergeMembers(std::span<const MemberList> lists, std::string_view payload, size_t parts,
                  threads::Helpers* helpers, std::vector<MemberRef>* out) {
  const char* const base = payload.data();
  const char* const end = base + payload.size();
  // Below this many members an interval is not worth a task.
  constexpr size_t kLeastPerPart = 4096;
  size_t total = 0;
  for (const MemberList& l : lists) total += l.count;
  parts = std::min(parts, total / kLeastPerPart);
  if (parts < 2) {
    MergeMembers(lists, payload, out);
    return;
  }
  auto key_of = [&](const MemberList& l, size_t i) { return KeyAt(base + l.members[2 * i], end); };
  auto less = [end](const Key& a, const Key& b) { return Compare(a, b, end) < 0; };
  // The splitters: keys at even steps of each list, sorted, every so many.
  constexpr size_t kSamplesPerPart = 8;
  std::vector<Key> samples;
  for (const MemberList& l : lists) {
    const size_t step = std::max<size_t>(1, l.count * lists.size() / (parts * kSamplesPerPart));
    for (size_t i = step / 2; i < l.count; i += step) samples.push_back(key_of(l, i));
  }
  std::sort(samples.begin(), samples.end(), less);
  std::vector<Key> splitters;
  for (size_t j = 1; j < parts; ++j) {
    const Key& s = samples[j * samples.size() / parts];
    if (splitters.empty() || less(splitters.back(), s)) splitters.push_back(s);
  }
  const size_t n = splitters.size() + 1;  // intervals
  // cuts[l * (n + 1) + j]: where interval j begins in list l.
  std::vector<size_t> cuts(lists.size() * (n + 1));
  for (size_t l = 0; l < lists.size(); ++l) {
    const MemberList& list = lists[l];
    size_t* const c = &cuts[l * (n + 1)];
    c[0] = 0;
    for (size_t j = 1; j < n; ++j) {
      // The first member at or after splitter j - 1.
      size_t lo = c[j - 1], hi = list.count;
      while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (less(key_of(list, mid), splitters[j - 1])) {
          lo = mid + 1;
        } else {
          hi = mid;
        }
      }
      c[j] = lo;
    }
    c[n] = list.count;
  }
  std::vector<std::vector<MemberRef>> merged(n);
  threads::TaskGroup group(n, [&](size_t j) {
    std::vector<MemberList> sub;
    sub.reserve(lists.size());
    for (size_t l = 0; l < lists.size(); ++l) {
      const size_t* const c = &cuts[l * (n + 1)];
      sub.push_back(
          {lists[l].members + 2 * c[j], static_cast<uint32_t>(c[j + 1] - c[j]), lists[l].source});
    }
    MergeMembers(sub, payload, &merged[j]);
  });
  threads::RunGroup(helpers, group);
  size_t kept = 0;
  for (const auto& m : merged) kept += m.size();
  out->reserve(out->size() + kept);
  for (auto& m : merged) {
    out->insert(out->end(), m.begin(), m.end());
    m = {};
  }
}

}  // namespace vesk::dump::json

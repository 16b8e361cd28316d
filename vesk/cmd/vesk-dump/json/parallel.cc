#include "vesk/cmd/vesk-dump/json/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "vesk/cmd/vesk-dump/json/index.h"
#include "vesk/cmd/vesk-dump/json/merge.h"
#include "vesk/cmd/vesk-dump/json/range_reader.h"
#include "vesk/cmd/vesk-dump/json/reader.h"
#include "vesk/cmd/vesk-dump/json/scan.h"
#include "vesk/cmd/vesk-dump/json/writer.h"

namespace vesk::dump::json {

namespace {

// A helper's room for the text of one part.
constexpr size_t kRoomBytes = 256 << 10;
// Parts per thread, so that threads finishing early find more to do.
constexpr size_t kPartsPerThread = 4;

bool AllWhitespace(const char* p, const char* e) { return SkipWhitespace(p, e) == e; }

char Closing(char open) { return open == '{' ? '}' : ']'; }

// A root child read in ranges of its own.
struct Child {
  size_t key_range = SIZE_MAX;  // an object root's: the range of its key
  char open = 0;
  size_t first_range = 0, range_count = 0;  // the ranges of its kids
  size_t first_entry = 0, entry_count = 0;  // its kids, in the order written
};

// What a container writes, in order: a kid of a range's tree, or a child.
constexpr uint32_t kChild = UINT32_MAX;
struct Entry {
  uint32_t source;  // a range, or kChild
  uint32_t node;    // in the range's tree, or the child
};

// One piece of the writing, in order.
struct Step {
  enum Kind { kKids, kOpen, kClose } kind = kKids;
  size_t depth = 1;  // of the kids written
  bool object = false;
  bool first = false;         // kKids: its first entry is its container's first kid
  size_t begin = 0, end = 0;  // kKids: entries
  size_t child = 0;           // kOpen, kClose
  bool comma = false;         // kOpen
};

// How the payload is cut: the ranges to read, and the root's kids (ranges
// and children) in payload order.
struct Cut {
  char root = 0;
  std::vector<Range> ranges;
  std::vector<Child> children;
  struct Unit {
    bool child;
    size_t index;
  };
  std::vector<Unit> units;
};

// Cuts the payload at the index's marks; false when they do not fit
// (then the one-thread reader decides).
bool CutPayload(std::string_view payload, size_t root, const StructuralIndex& index, size_t target,
                Cut* cut) {
  const char* const data = payload.data();
  std::vector<uint32_t> l1, l2;
  for (const StructuralIndex::Chunk& c : index.chunks) {
    l1.insert(l1.end(), c.level1.begin(), c.level1.end());
    l2.insert(l2.end(), c.level2.begin(), c.level2.end());
  }
  cut->root = data[root];
  const bool object = cut->root == '{';
  if (l1.size() < 2 || l1.front() != root) return false;
  const size_t close = l1.back();
  if (data[close] != Closing(cut->root) || !AllWhitespace(data + close + 1, data + payload.size()))
    return false;
  for (size_t i = 1; i + 1 < l1.size(); ++i)
    if (data[l1[i]] != ',') return false;

  // Groups the kids between marks[a] and marks[b] into ranges of about
  // `target` bytes.
  auto group = [&](const uint32_t* marks, size_t a, size_t b, size_t depth, bool obj) {
    size_t start = a;
    for (size_t i = a + 1; i <= b; ++i) {
      if (i == b || marks[i] - marks[start] >= target) {
        cut->ranges.push_back({size_t{marks[start]} + 1, marks[i], depth, obj, false});
        start = i;
      }
    }
  };
  const size_t split_from = 2 * target;
  size_t k2 = 0;
  size_t run = 0;  // the first root kid not yet in a range or child
  const size_t kids = l1.size() - 1;
  for (size_t j = 0; j <= kids; ++j) {
    bool split = false;
    size_t m0 = 0, m1 = 0;
    if (j < kids && l1[j + 1] - l1[j] > split_from) {
      while (k2 < l2.size() && l2[k2] <= l1[j]) ++k2;
      m0 = k2;
      while (k2 < l2.size() && l2[k2] < l1[j + 1]) ++k2;
      m1 = k2;
      if (m1 - m0 >= 3) {
        const char open = data[l2[m0]];
        split = (open == '[' || open == '{') && data[l2[m1 - 1]] == Closing(open) &&
                AllWhitespace(data + l2[m1 - 1] + 1, data + l1[j + 1]) &&
                (object || AllWhitespace(data + l1[j] + 1, data + l2[m0]));
        for (size_t i = m0 + 1; split && i + 1 < m1; ++i) split = data[l2[i]] == ',';
      }
    }
    if (!split && j < kids) continue;
    // The kids before this one go in ranges of their own.
    if (run < j) {
      const size_t first = cut->ranges.size();
      group(l1.data(), run, j, 1, object);
      for (size_t r = first; r < cut->ranges.size(); ++r) cut->units.push_back({false, r});
    }
    run = j + 1;
    if (j == kids) break;
    Child c;
    c.open = data[l2[m0]];
    if (object) {
      c.key_range = cut->ranges.size();
      cut->ranges.push_back({size_t{l1[j]} + 1, l2[m0], 1, true, true});
    }
    c.first_range = cut->ranges.size();
    group(l2.data(), m0, m1 - 1, 2, c.open == '{');
    c.range_count = cut->ranges.size() - c.first_range;
    cut->units.push_back({true, cut->children.size()});
    cut->children.push_back(c);
  }
  return cut->units.size() >= 2 || !cut->children.empty();
}

// The kids of one container, in the order written: an array's ranges one
// after the other, an object's merged.
void Kids(const std::vector<RangeTree>& trees, std::span<const Cut::Unit> units,
          const std::vector<Child>& children, bool object, std::vector<Entry>* out) {
  auto kids_of = [&](size_t r) {
    const Tree& t = trees[r].tree;
    const Span k = t.nodes.data()[trees[r].node].kids;
    return std::span<const uint32_t>(t.kids.data() + k.off, k.len);
  };
  if (!object) {
    for (const Cut::Unit& u : units) {
      if (u.child) {
        out->push_back({kChild, static_cast<uint32_t>(u.index)});
      } else {
        for (uint32_t n : kids_of(u.index)) out->push_back({static_cast<uint32_t>(u.index), n});
      }
    }
    return;
  }
  std::vector<MemberRef> refs;
  std::vector<std::pair<size_t, size_t>> bounds;
  for (const Cut::Unit& u : units) {
    const size_t b = refs.size();
    if (u.child) {
      const RangeTree& k = trees[children[u.index].key_range];
      refs.push_back(
          {k.tree.Key(k.tree.nodes.data()[k.node]), kChild, static_cast<uint32_t>(u.index)});
    } else {
      const Tree& t = trees[u.index].tree;
      for (uint32_t n : kids_of(u.index))
        refs.push_back({t.Key(t.nodes.data()[n]), static_cast<uint32_t>(u.index), n});
    }
    bounds.emplace_back(b, refs.size());
  }
  std::vector<std::span<const MemberRef>> lists;
  for (auto [b, e] : bounds) lists.emplace_back(refs.data() + b, e - b);
  std::vector<MemberRef> merged;
  MergeMembers(lists, &merged);
  for (const MemberRef& m : merged) out->push_back({m.source, m.node});
}

// The owner's and the helpers' meeting place for the parts' text.
class Parts {
 public:
  struct Part {
    std::string_view piece;  // handed over, not yet taken
    std::string_view tail;   // the rest, once finished
    bool finished = false;
    bool taken = false;  // everything of it is in the output
  };

  explicit Parts(size_t count) : parts_(count) {}

  // A helper's: hands `data` of part i to the owner and waits until it is
  // taken; false once the owner gives up.
  bool HandOver(size_t i, std::string_view data) {
    std::unique_lock<std::mutex> lock(mu_);
    parts_[i].piece = data;
    cv_.notify_all();
    cv_.wait(lock, [&] { return parts_[i].piece.empty() || abandoned_; });
    return !abandoned_;
  }
  void Finish(size_t i, std::string_view tail) {
    std::unique_lock<std::mutex> lock(mu_);
    parts_[i].tail = tail;
    parts_[i].finished = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return parts_[i].taken || abandoned_; });
  }
  // The owner's: appends part i's text to out as it comes.
  void Take(size_t i, Output& out) {
    std::unique_lock<std::mutex> lock(mu_);
    Part& p = parts_[i];
    for (;;) {
      cv_.wait(lock, [&] { return !p.piece.empty() || p.finished; });
      const bool last = p.piece.empty();
      const std::string_view s = last ? p.tail : p.piece;
      lock.unlock();
      out.Append(s);
      lock.lock();
      if (last) {
        p.taken = true;
        cv_.notify_all();
        return;
      }
      p.piece = std::string_view();
      cv_.notify_all();
    }
  }
  void Abandon() {
    std::lock_guard<std::mutex> lock(mu_);
    abandoned_ = true;
    cv_.notify_all();
  }
  bool abandoned() {
    std::lock_guard<std::mutex> lock(mu_);
    return abandoned_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Part> parts_;
  bool abandoned_ = false;
};

// A helper's room: an Output whose full buffer goes to the owner.
class Room final : public Sink {
 public:
  explicit Room(Parts& parts) : parts_(parts), out(*this, kRoomBytes) {
    writer.ReserveDepth(kMaxDepth + 1);
  }
  Error Write(std::string_view data) override {
    if (!parts_.HandOver(part, data)) return Error::New("rendering abandoned");
    return Error();
  }

  Parts& parts_;
  size_t part = 0;
  Output out;
  Writer writer;
};

}  // namespace

ParallelResult RenderParallel(std::string_view payload, const char* root_bracket, Output& out,
                              Helpers* helpers, const ParallelTuning& tuning) {
  const size_t threads = 1 + static_cast<size_t>(helpers ? helpers->count() : 0);
  const size_t target =
      std::max<size_t>(tuning.range, payload.size() / (kPartsPerThread * threads));
  const size_t root = static_cast<size_t>(root_bracket - payload.data());

  StructuralIndex index;
  BuildIndex(payload, root, std::max<size_t>(64, tuning.chunk), target, helpers, &index);
  Cut cut;
  if (!CutPayload(payload, root, index, target, &cut)) return ParallelResult::kSerial;
  index = StructuralIndex();

  // Every range read, before anything is written.
  std::vector<RangeTree> trees(cut.ranges.size());
  std::atomic<bool> failed{false};
  TaskGroup read(cut.ranges.size(), [&](size_t i) {
    if (failed.load(std::memory_order_relaxed)) return;
    auto reader = std::make_unique<Reader>();
    if (!ReadRange(payload, cut.ranges[i], *reader, &trees[i]))
      failed.store(true, std::memory_order_relaxed);
  });
  RunGroup(helpers, read);
  if (failed.load()) return ParallelResult::kNotJson;

  // The kids of the root and of each child, in the order written.
  const bool object = cut.root == '{';
  std::vector<Entry> entries;
  Kids(trees, cut.units, cut.children, object, &entries);
  const size_t root_entries = entries.size();
  for (Child& c : cut.children) {
    std::vector<Cut::Unit> units;
    for (size_t r = 0; r < c.range_count; ++r) units.push_back({false, c.first_range + r});
    c.first_entry = entries.size();
    Kids(trees, units, cut.children, c.open == '{', &entries);
    c.entry_count = entries.size() - c.first_entry;
  }

  // The steps, the kids cut into parts of about `target` bytes of payload.
  std::vector<size_t> per_kid(trees.size());
  for (size_t r = 0; r < trees.size(); ++r) {
    const Tree& t = trees[r].tree;
    per_kid[r] = trees[r].bytes / std::max<uint32_t>(1, t.nodes.data()[trees[r].node].kids.len);
  }
  std::vector<Step> steps;
  // The root's kids [begin, end), the first of them at `first`.
  auto kid_steps = [&](size_t begin, size_t end, size_t depth, bool obj, size_t first) {
    size_t start = begin, bytes = 0;
    for (size_t i = begin; i <= end; ++i) {
      if (i > start && (i == end || bytes >= target || entries[i].source == kChild)) {
        Step s;
        s.depth = depth;
        s.object = obj;
        s.first = start == first;
        s.begin = start;
        s.end = i;
        steps.push_back(s);
        start = i;
        bytes = 0;
      }
      if (i == end) break;
      if (entries[i].source == kChild) {
        const Child& c = cut.children[entries[i].node];
        Step open;
        open.kind = Step::kOpen;
        open.child = entries[i].node;
        open.comma = i > first;
        open.object = obj;
        steps.push_back(open);
        start = i + 1;
        bytes = 0;
        // The child's kids, at depth 2, hold no children.
        const size_t cb = c.first_entry, ce = c.first_entry + c.entry_count;
        size_t s0 = cb, b2 = 0;
        for (size_t k = cb; k <= ce; ++k) {
          if (k > s0 && (k == ce || b2 >= target)) {
            Step s;
            s.depth = 2;
            s.object = c.open == '{';
            s.first = s0 == cb;
            s.begin = s0;
            s.end = k;
            steps.push_back(s);
            s0 = k;
            b2 = 0;
          }
          if (k < ce) b2 += per_kid[entries[k].source];
        }
        Step close;
        close.kind = Step::kClose;
        close.child = entries[i].node;
        steps.push_back(close);
      } else {
        bytes += per_kid[entries[i].source];
      }
    }
  };
  kid_steps(0, root_entries, 1, object, 0);

  std::vector<size_t> part_steps;  // the kKids steps, as parts
  for (size_t s = 0; s < steps.size(); ++s)
    if (steps[s].kind == Step::kKids) part_steps.push_back(s);

  // The rooms, and every writer's room for the deepest nesting, before
  // anything is written.
  Parts parts(part_steps.size());
  const size_t room_count = std::min(threads - 1, part_steps.size());
  std::vector<std::unique_ptr<Room>> rooms;
  for (size_t i = 0; i < room_count; ++i) rooms.push_back(std::make_unique<Room>(parts));
  std::mutex rooms_mu;
  std::vector<Room*> free_rooms;
  for (auto& r : rooms) free_rooms.push_back(r.get());
  Writer own;
  own.ReserveDepth(kMaxDepth + 1);
  std::vector<char> direct(part_steps.size(), 0);  // the owner's own parts

  auto write_kids = [&](const Step& s, Writer& w, Output& o) {
    for (size_t i = s.begin; i < s.end; ++i) {
      const Entry& e = entries[i];
      w.WriteKid(trees[e.source].tree, e.node, s.object, !(s.first && i == s.begin), s.depth, o);
    }
  };
  TaskGroup write(part_steps.size(), [&](size_t p) {
    const Step& s = steps[part_steps[p]];
    if (direct[p]) {
      write_kids(s, own, out);
      return;
    }
    if (parts.abandoned()) return;
    Room* room;
    {
      std::lock_guard<std::mutex> lock(rooms_mu);
      // A helper holds one room at a time, and there is one per helper.
      room = free_rooms.back();
      free_rooms.pop_back();
    }
    room->out.Reset();
    room->part = p;
    write_kids(s, room->writer, room->out);
    parts.Finish(p, room->out.Buffered());
    std::lock_guard<std::mutex> lock(rooms_mu);
    free_rooms.push_back(room);
  });
  if (helpers && room_count > 0) helpers->Offer(&write);
  try {
    out.Append(cut.root);
    size_t p = 0;
    for (const Step& s : steps) {
      if (!out.error().ok()) break;
      if (s.kind == Step::kOpen) {
        const Child& c = cut.children[s.child];
        const RangeTree* key =
            c.key_range == SIZE_MAX ? &trees[c.first_range] : &trees[c.key_range];
        own.WriteKidOpen(key->tree, key->node, s.object, s.comma, 1, c.open, out);
      } else if (s.kind == Step::kClose) {
        own.WriteClose(2, Closing(cut.children[s.child].open), out);
      } else {
        if (write.Claim(p)) {
          direct[p] = 1;
          write.RunOne(p);
        } else {
          parts.Take(p, out);
        }
        ++p;
      }
    }
    if (!out.error().ok()) parts.Abandon();
    own.WriteClose(1, Closing(cut.root), out);
  } catch (...) {
    parts.Abandon();
    write.Help();
    try {
      write.Wait();
    } catch (...) {
    }
    if (helpers && room_count > 0) helpers->Withdraw(&write);
    throw;
  }
  write.Help();
  try {
    write.Wait();
  } catch (...) {
    if (helpers && room_count > 0) helpers->Withdraw(&write);
    throw;
  }
  if (helpers && room_count > 0) helpers->Withdraw(&write);
  return ParallelResult::kRendered;
}

}  // namespace vesk::dump::json

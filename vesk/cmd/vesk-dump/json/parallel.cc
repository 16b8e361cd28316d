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
#include "vesk/cmd/vesk-dump/json/outline_reader.h"
#include "vesk/cmd/vesk-dump/json/outline_writer.h"
#include "vesk/cmd/vesk-dump/json/range_reader.h"
#include "vesk/cmd/vesk-dump/json/scan.h"
#include "vesk/cmd/vesk-dump/threads/in_order.h"

namespace vesk::dump::json {

namespace {

// The payload bytes of a part of an object's members (an array's part is
// one of its ranges): most parts' text fits a room (kRoomBytes), so that
// helpers seldom wait.
constexpr size_t kPartBytes = 64 << 10;
// Parts per thread, so that threads finishing early find more to do.
constexpr size_t kPartsPerThread = 8;
// Text of more than this many bytes for each payload byte of the first part
// keeps the writing on the owner. Measured on 10 MiB of arrays nested d deep
// (d bytes of text a byte), all CPUs with the helpers writing against the
// owner writing alone: d = 10 1.3 times faster, 20 even, 40 1.6 and 100 2
// times slower; five million zeros (2.5 bytes a byte) 2.5 times faster.
constexpr size_t kHeavyText = 16;

bool AllWhitespace(const char* p, const char* e) { return SkipWhitespace(p, e) == e; }

char Closing(char open) { return open == '{' ? '}' : ']'; }

// A root child read in ranges of its own.
struct Child {
  size_t key_range = SIZE_MAX;  // an object root's: the range of its key
  char open = 0;
  size_t first_range = 0, range_count = 0;  // the ranges of its kids
  size_t first_entry = 0, entry_count = 0;  // its kids, in the order written
};

// An object's kid as it is written, a merged MemberRef: a member of a
// range's list (source: the range, node: its cursor), or a child (source:
// kChild, node: the child).
constexpr uint32_t kChild = UINT32_MAX;

// One piece of the writing, in order.
struct Step {
  enum Kind { kKids, kOpen, kClose } kind = kKids;
  size_t depth = 1;  // of the kids written
  bool object = false;
  bool first = false;  // kKids: its first kid is its container's first
  // kKids: the kids of range `source` (an array's), or entries [begin,
  // end) when source is kChild (an object's).
  uint32_t source = UINT32_MAX;
  size_t begin = 0, end = 0;
  size_t child = 0;    // kOpen, kClose
  bool comma = false;  // kOpen
  size_t bytes = 0;    // kKids: about the payload bytes of its kids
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

// The members of one object, in the order written: its units' merged. (An
// array's kids are written range by range, as they come.)
void MergedMembers(std::string_view payload, const std::vector<RangeOutline>& ranges,
                   std::span<const Cut::Unit> units, const std::vector<Child>& children,
                   size_t parts, threads::Helpers* helpers, std::vector<MemberRef>* out) {
  static_assert(kListMemberWords == 2);  // MemberList's pairs
  // A child's key and the child, as a member list's pair.
  std::vector<uint32_t> child_pairs;
  child_pairs.reserve(2 * units.size());
  std::vector<MemberList> lists;
  lists.reserve(units.size());
  for (const Cut::Unit& u : units) {
    if (u.child) {
      const RangeOutline& k = ranges[children[u.index].key_range];
      const uint32_t* const pair = child_pairs.data() + child_pairs.size();
      child_pairs.push_back(static_cast<uint32_t>(k.key - payload.data()));
      child_pairs.push_back(static_cast<uint32_t>(u.index));
      lists.push_back({pair, 1, kChild});
    } else {
      const uint32_t* const list = ranges[u.index].list();
      lists.push_back({list + kListHeadWords, list[0], static_cast<uint32_t>(u.index)});
    }
  }
  MergeMembers(lists, payload, parts, helpers, out);
}

class Room;

// The owner's and the helpers' meeting place for the parts' text: the parts
// handed over in order (threads::InOrder), and the rooms.
//
// Rules:
// - A helper takes a free room before it claims a part, so that the part
//   the owner waits for is always being written.
// - A room's text goes to the owner when the room is full (a hand-over:
//   its writer waits until the owner has taken it) and when its part is
//   finished; a part's text is kRoomBytes at least between two hand-overs.
// - The writer allocates nothing once it writes (outline_writer.h), so
//   writing a part throws only on a fault; whatever a helper's session
//   throws, wherever, stops the parts with it (Fail), which ends every
//   wait: the owner's Take throws it, in place of the part's text, and the
//   other helpers stop. A part is thus never waited for that nobody
//   writes. The owner stops them without a failure once it wants no more
//   text (its output failed): a helper's room then fails with the
//   owner's output's error.
class Parts {
 public:
  Parts(size_t count, const Output& owner)
      : order_(count), owner_(owner), rooms_of_(count, nullptr) {}

  void AddRoom(Room* r) { free_.push_back(r); }
  // A free room, once there is one; null once the parts stop.
  Room* TakeRoom() {
    std::unique_lock<std::mutex> lock(mu_);
    room_cv_.wait(lock, [&] { return !free_.empty() || stopped_; });
    if (stopped_) return nullptr;
    Room* r = free_.back();
    free_.pop_back();
    return r;
  }
  void GiveBack(Room* r) {
    std::lock_guard<std::mutex> lock(mu_);
    free_.push_back(r);
    room_cv_.notify_one();
  }
  // A helper's: it writes part i in room r. (The owner reads it once the
  // part's first text is handed over, through order_.)
  void Start(size_t i, Room* r) { rooms_of_[i] = r; }
  // A helper's: part i's room is full; waits until the owner has taken it.
  Error HandOver(size_t i, std::string_view data) {
    if (order_.HandOver(i, data)) return Error();
    if (std::exception_ptr why = order_.why()) std::rethrow_exception(why);
    return owner_.error();
  }
  // A helper's: part i is written, its last text in its room.
  void Finish(size_t i, std::string_view tail) { order_.Finish(i, tail); }
  // The owner's: appends part i's text to out as it comes, then frees the
  // part's room; throws a helper's failure instead.
  void Take(size_t i, Output& out) {
    const bool whole = order_.Take(i, [&](std::string_view text, bool) {
      // A full room goes to the sink as it is, without a copy.
      if (text.size() >= kRoomBytes / 2) {
        out.WriteThrough(text);
      } else {
        out.Append(text);
      }
    });
    if (!whole) {
      if (std::exception_ptr why = order_.why()) std::rethrow_exception(why);
      return;  // stopped by the owner itself
    }
    GiveBack(rooms_of_[i]);
  }
  // Stops the parts: a helper's failure, or none (the owner wants no more).
  void Stop(std::exception_ptr why) {
    order_.Stop(why);
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
    room_cv_.notify_all();
  }
  size_t handovers() const { return order_.handovers(); }

 private:
  threads::InOrder order_;
  const Output& owner_;
  std::vector<Room*> rooms_of_;
  std::mutex mu_;
  std::condition_variable room_cv_;  // helpers, for a free room
  std::vector<Room*> free_;
  bool stopped_ = false;
};

// A helper's room: an Output whose full buffer goes to the owner.
class Room final : public Sink {
 public:
  explicit Room(Parts& parts) : parts_(parts), out(*this, kRoomBytes) {}
  Error Write(std::string_view data) override { return parts_.HandOver(part, data); }

  Parts& parts_;
  size_t part = 0;
  Output out;
  OutlineWriter writer;
};

}  // namespace

ParallelResult RenderParallel(std::string_view payload, const char* root_bracket, Output& out,
                              threads::Helpers* helpers, const ParallelTuning& tuning) {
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
  std::vector<RangeOutline> ranges(cut.ranges.size());
  std::atomic<bool> failed{false};
  // A reader for each thread at most, kept from range to range: their
  // scratch is made once, not for every range.
  std::mutex readers_mu;
  std::vector<std::unique_ptr<OutlineReader>> readers;
  std::vector<OutlineReader*> free_readers;
  threads::TaskGroup read(cut.ranges.size(), [&](size_t i) {
    if (failed.load(std::memory_order_relaxed)) return;
    OutlineReader* reader = nullptr;
    {
      std::lock_guard<std::mutex> lock(readers_mu);
      if (free_readers.empty()) {
        readers.push_back(std::make_unique<OutlineReader>());
        free_readers.push_back(readers.back().get());
      }
      reader = free_readers.back();
      free_readers.pop_back();
    }
    if (!ReadRange(payload, cut.ranges[i], *reader, &ranges[i]))
      failed.store(true, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(readers_mu);
    free_readers.push_back(reader);
  });
  threads::RunGroup(helpers, read);
  readers.clear();
  if (failed.load()) return ParallelResult::kNotJson;

  // The steps of the writing, in order: an array's kids a range a part, an
  // object's merged members in parts of about `part` bytes of payload, a
  // child's brackets between them.
  const bool object = cut.root == '{';
  const size_t part = std::min(kPartBytes, target);
  std::vector<MemberRef> entries;  // objects' kids, merged
  std::vector<Step> steps;
  // The payload bytes of an object range's member, about.
  auto per_kid = [&](size_t r) {
    const uint32_t n = ranges[r].list()[0];
    return std::max<size_t>(1, ranges[r].bytes / std::max<uint32_t>(1, n));
  };
  // An array's kids of range r: a part, written from where they lie.
  auto range_steps = [&](size_t r, size_t depth, bool first) {
    Step s;
    s.depth = depth;
    s.source = static_cast<uint32_t>(r);
    s.first = first;
    s.bytes = ranges[r].bytes;
    steps.push_back(s);
  };
  // An object's kids entries[b, e), none of them a child.
  auto entry_steps = [&](size_t b, size_t e, size_t depth, bool first) {
    size_t start = b, bytes = 0;
    for (size_t i = b; i < e; ++i) {
      bytes += per_kid(entries[i].source);
      if (bytes >= part || i + 1 == e) {
        Step s;
        s.depth = depth;
        s.object = true;
        s.first = first && start == b;
        s.begin = start;
        s.end = i + 1;
        s.bytes = bytes;
        steps.push_back(s);
        start = i + 1;
        bytes = 0;
      }
    }
  };
  auto child_steps = [&](size_t ci, bool comma) {
    const Child& c = cut.children[ci];
    Step open;
    open.kind = Step::kOpen;
    open.child = ci;
    open.comma = comma;
    open.object = object;
    steps.push_back(open);
    if (c.open == '[') {
      for (size_t r = 0; r < c.range_count; ++r) range_steps(c.first_range + r, 2, r == 0);
    } else {
      std::vector<Cut::Unit> units;
      for (size_t r = 0; r < c.range_count; ++r) units.push_back({false, c.first_range + r});
      const size_t b = entries.size();
      MergedMembers(payload, ranges, units, cut.children, kPartsPerThread * threads, helpers,
                    &entries);
      entry_steps(b, entries.size(), 2, true);
    }
    Step close;
    close.kind = Step::kClose;
    close.child = ci;
    steps.push_back(close);
  };
  if (!object) {
    for (size_t u = 0; u < cut.units.size(); ++u) {
      if (cut.units[u].child) {
        child_steps(cut.units[u].index, u > 0);
      } else {
        range_steps(cut.units[u].index, 1, u == 0);
      }
    }
  } else {
    MergedMembers(payload, ranges, cut.units, cut.children, kPartsPerThread * threads, helpers,
                  &entries);
    const size_t n = entries.size();
    size_t run = 0;  // the first root entry not yet in a step
    for (size_t i = 0; i <= n; ++i) {
      if (i < n && entries[i].source != kChild) continue;
      if (run < i) entry_steps(run, i, 1, run == 0);
      if (i < n) child_steps(entries[i].node, i > 0);
      run = i + 1;
    }
  }

  std::vector<size_t> part_steps;  // the kKids steps, as parts
  for (size_t s = 0; s < steps.size(); ++s)
    if (steps[s].kind == Step::kKids) part_steps.push_back(s);

  // The rooms and their writers, before anything is written.
  Parts parts(part_steps.size(), out);
  const size_t helper_count = std::min(threads - 1, part_steps.size());
  std::vector<std::unique_ptr<Room>> rooms;
  for (size_t i = 0; i < kRoomsPerHelper * helper_count; ++i) {
    rooms.push_back(std::make_unique<Room>(parts));
    parts.AddRoom(rooms.back().get());
  }
  OutlineWriter own;  // room for the deepest nesting, like every writer

  const char* const data = payload.data();
  auto write_kids = [&](const Step& s, OutlineWriter& w, Output& o) {
    if (s.source != kChild) {
      const Range& r = cut.ranges[s.source];
      w.WriteArrayKids(ranges[s.source].outline, data + r.begin, data + r.end, s.depth, s.first, o);
      return;
    }
    for (size_t i = s.begin; i < s.end; ++i) {
      const MemberRef& e = entries[i];
      w.WriteMember(ranges[e.source].outline, e.key, e.node, s.depth, !(s.first && i == s.begin),
                    o);
    }
  };
  // Parts are claimed in order through `next`, by the owner when it comes
  // to one that nobody has claimed, and by the helpers' sessions (a task
  // each): a room first, then a part, until none is left. Whatever a
  // session throws goes to the owner through Parts::Stop.
  std::atomic<size_t> next{0};
  std::atomic<size_t> helper_parts{0};
  threads::TaskGroup sessions(helper_count, [&](size_t) {
    try {
      for (;;) {
        Room* room = parts.TakeRoom();
        if (!room) return;
        const size_t p = next.fetch_add(1);
        if (p >= part_steps.size()) {
          parts.GiveBack(room);
          return;
        }
        parts.Start(p, room);
        room->out.Reset();
        room->part = p;
        helper_parts.fetch_add(1, std::memory_order_relaxed);
        if (tuning.before_part) tuning.before_part(p);
        write_kids(steps[part_steps[p]], room->writer, room->out);
        parts.Finish(p, room->out.Buffered());
      }
    } catch (...) {
      parts.Stop(std::current_exception());
    }
  });
  // The helpers are offered the parts once the owner has written the first
  // one and seen that its text is not many times its payload: such text
  // (deep nesting's indentation, mostly) is written about as fast as it is
  // copied, so that the owner taking it from the helpers would take as long
  // as writing it, besides the hand-overs.
  bool offered = false;
  // Sessions nobody took find no part left.
  auto finish_sessions = [&] { threads::FinishGroup(offered ? helpers : nullptr, sessions); };
  try {
    out.Append(cut.root);
    size_t p = 0;
    for (const Step& s : steps) {
      if (!out.error().ok()) break;
      if (s.kind == Step::kOpen) {
        const Child& c = cut.children[s.child];
        const bool keyed = c.key_range != SIZE_MAX;
        own.WriteOpen(keyed ? ranges[c.key_range].key : nullptr,
                      keyed ? data + cut.ranges[c.key_range].end : nullptr, s.comma, 1, c.open,
                      out);
      } else if (s.kind == Step::kClose) {
        own.WriteClose(2, Closing(cut.children[s.child].open), out);
      } else {
        size_t expected = p;
        if (next.compare_exchange_strong(expected, p + 1)) {
          const uint64_t before = out.appended();
          if (tuning.before_part) tuning.before_part(p);
          write_kids(s, own, out);
          if (p == 0 && helpers && helper_count > 0 &&
              out.appended() - before <= kHeavyText * std::max<size_t>(1, s.bytes)) {
            helpers->Offer(&sessions);
            offered = true;
          }
        } else {
          parts.Take(p, out);
        }
        ++p;
      }
    }
    own.WriteClose(1, Closing(cut.root), out);
  } catch (...) {
    parts.Stop(nullptr);
    try {
      finish_sessions();
    } catch (...) {
    }
    throw;
  }
  // After a failed write, or once the pipeline stops, the rest is of no use.
  if (!out.error().ok()) parts.Stop(nullptr);
  finish_sessions();
  if (tuning.counts) {
    tuning.counts->helper_parts += helper_parts.load();
    tuning.counts->handovers += parts.handovers();
  }
  return ParallelResult::kRendered;
}

}  // namespace vesk::dump::json

// The writer's entry points for a container written in parts: its kids from
// trees of their own, each at the depth it has in the whole, so that the
// parts put together are byte for byte what Write makes of the whole.

#include "vesk/cmd/vesk-dump/json/writer.h"

namespace vesk::dump::json {

void Writer::WriteKid(const Tree& tree, uint32_t index, bool object, bool comma, size_t depth,
                      Output& out) {
  Begin(tree, out);
  NewLine(out, comma, depth);
  const Node& n = nodes_[index];
  if (object) WriteString(tree.Key(n), n.flags & kPlain, true, out);
  frames_.clear();
  WriteValue(index, out);
  // Write's loop, without its shortcuts for short lines.
  while (!frames_.empty()) {
    WriteFrame& f = frames_.back();
    const Node& c = nodes_[f.node];
    const size_t d = depth + frames_.size();
    if (f.next == c.kids.len) {
      CloseLine(out, d - 1, c.kind == Kind::kObject ? '}' : ']');
      frames_.pop_back();
      continue;
    }
    const bool kid_comma = f.next > 0;
    const uint32_t kid = kids_[c.kids.off + f.next++];
    NewLine(out, kid_comma, d);
    if (c.kind == Kind::kObject) {
      const Node& k = nodes_[kid];
      WriteString(tree.Key(k), k.flags & kPlain, true, out);
    }
    WriteValue(kid, out);
  }
}

void Writer::WriteKidOpen(const Tree& key_tree, uint32_t key_node, bool object, bool comma,
                          size_t depth, char bracket, Output& out) {
  Begin(key_tree, out);
  NewLine(out, comma, depth);
  if (object) {
    const Node& n = nodes_[key_node];
    WriteString(key_tree.Key(n), n.flags & kPlain, true, out);
  }
  out.Append(bracket);
}

void Writer::WriteClose(size_t depth, char bracket, Output& out) {
  CloseLine(out, depth - 1, bracket);
}

}  // namespace vesk::dump::json

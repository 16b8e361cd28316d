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
  WriteFrames(depth, out);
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

#include "vesk/cmd/vesk-dump/json/range_reader.h"

namespace vesk::dump::json {

bool ReadRange(std::string_view payload, const Range& r, Reader& reader, RangeTree* t) {
  const std::string_view bytes = payload.substr(r.begin, r.end - r.begin);
  t->bytes = bytes.size();
  std::string& c = t->copy;
  c.clear();
  if (r.key) {
    // `{"key": 0}`: the key as a member's.
    c.reserve(bytes.size() + 3);
    c += '{';
    c += bytes;
    c += "0}";
  } else {
    c.reserve(bytes.size() + 2 * r.depth);
    c.append(r.depth - 1, '[');
    c += r.object ? '{' : '[';
    c += bytes;
    c += r.object ? '}' : ']';
    c.append(r.depth - 1, ']');
  }
  if (!reader.Read(c, c.data(), c.data() + c.size(), &t->tree)) return false;
  const Node* const nodes = t->tree.nodes.data();
  if (r.key) {
    if (nodes[0].kids.len != 1) return false;
    t->node = t->tree.kids.data()[nodes[0].kids.off];
    return true;
  }
  t->node = static_cast<uint32_t>(r.depth - 1);
  return nodes[t->node].kids.len > 0;
}

}  // namespace vesk::dump::json

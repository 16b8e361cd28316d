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
  const uint32_t* const kids = t->tree.kids.data();
  if (r.key) {
    // One member, whose value is the 0 put after the bytes: the bytes hold
    // a key and a colon and nothing more (not `"k":1`, read as 10).
    if (nodes[0].kids.len != 1) return false;
    t->node = kids[nodes[0].kids.off];
    const Node& v = nodes[t->node];
    return v.kind == Kind::kVerbatim && v.text.off == c.size() - 2 && v.text.len == 1;
  }
  // Inside the outer brackets, one container: the bytes close none of the
  // brackets put around them.
  if (r.depth == 2 && nodes[0].kids.len != 1) return false;
  t->node = static_cast<uint32_t>(r.depth - 1);
  return nodes[t->node].kids.len > 0;
}

}  // namespace vesk::dump::json

#include "vesk/cmd/vesk-dump/json/range_reader.h"

namespace vesk::dump::json {

bool ReadRange(std::string_view payload, const Range& r, Reader& reader, RangeTree* t) {
  const std::string_view bytes = payload.substr(r.begin, r.end - r.begin);
  t->bytes = bytes.size();
  if (!r.key) {
    // Read where they lie.
    t->copy.clear();
    t->node = 0;
    return reader.ReadKids(payload, bytes.data(), bytes.data() + bytes.size(), r.depth, r.object,
                           &t->tree);
  }
  // `{"key": 0}`: the key as a member's.
  std::string& c = t->copy;
  c.clear();
  c.reserve(bytes.size() + 3);
  c += '{';
  c += bytes;
  c += "0}";
  if (!reader.Read(c, c.data(), c.data() + c.size(), &t->tree)) return false;
  const Node* const nodes = t->tree.nodes.data();
  const uint32_t* const kids = t->tree.kids.data();
  // One member, whose value is the 0 put after the bytes: the bytes hold a
  // key and a colon and nothing more (not `"k":1`, read as 10).
  if (nodes[0].kids.len != 1) return false;
  t->node = kids[nodes[0].kids.off];
  const Node& v = nodes[t->node];
  return v.kind == Kind::kVerbatim && v.text.off == c.size() - 2 && v.text.len == 1;
}

}  // namespace vesk::dump::json

#include "vesk/cmd/vesk-dump/json/renderer.h"

#include <cstring>

#include "vesk/cmd/vesk-dump/json/reader.h"
#include "vesk/cmd/vesk-dump/json/scan.h"
#include "vesk/cmd/vesk-dump/json/scratch.h"
#include "vesk/cmd/vesk-dump/json/tree.h"
#include "vesk/cmd/vesk-dump/json/writer.h"

namespace vesk::dump {

namespace {

constexpr size_t kKeptPayload = 2 * (json::kKeptValues - 2) - json::kMaxDepth;
static_assert(json::MostValues(kKeptPayload) <= json::kKeptValues &&
              json::MostValues(kKeptPayload + 2) > json::kKeptValues);
static_assert(kKeptPayload / 1024 == 118);
static_assert(json::kKeptValues * sizeof(json::Node) == 1536 * 1024);

}  // namespace

class JsonRenderer::Impl {
 public:
  json::Tree tree;
  json::Reader reader;
  json::Writer writer;

  // Gives back scratch memory beyond what ordinary payloads use.
  void Trim() {
    // Nodes for kKeptValues values, 1.5 MiB, are kept: payloads of up to
    // kKeptPayload bytes (118 KiB) never give their nodes back.
    if (tree.nodes.capacity() <= json::kKeptValues &&
        tree.arena.capacity() <= 8 * json::kKeptValues &&
        reader.key_capacity() <= json::kKeptValues)
      return;
    tree.Release();
    reader.Release();
  }
};

JsonRenderer::JsonRenderer() : impl_(std::make_unique<Impl>()) {}
JsonRenderer::~JsonRenderer() = default;

bool JsonRenderer::Render(std::string_view payload, Output& out) {
  if (payload.size() > json::kMaxPayload) return false;
  const char* p = payload.data();
  const char* const end = p + payload.size();
  // Leading line feeds, carriage returns, tabs, spaces and byte order marks.
  for (;;) {
    if (p < end && json::IsWhitespace(*p)) {
      ++p;
    } else if (end - p >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) {
      p += 3;
    } else {
      break;
    }
  }
  if (p == end || (*p != '{' && *p != '[')) return false;
  const bool ok = impl_->reader.Read(payload, p, &impl_->tree);
  if (ok) impl_->writer.Write(impl_->tree, out);
  impl_->Trim();
  return ok;
}

bool prettyJSON(std::string_view payload, std::string* text) {
  StringSink sink;
  Output out(sink);
  JsonRenderer renderer;
  bool ok = renderer.Render(payload, out);
  out.Flush();
  *text = ok ? sink.data() : std::string();
  return ok;
}

}  // namespace vesk::dump

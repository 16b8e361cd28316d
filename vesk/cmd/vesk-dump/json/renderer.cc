#include "vesk/cmd/vesk-dump/json/renderer.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <new>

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
  // Payloads up to this size are read from `small`, where kZeros zero bytes
  // follow them and room for the writer's fixed-size copies.
  static constexpr size_t kSmallPayload = 64;
  static constexpr size_t kZeros = 16;
  static constexpr size_t kRoom = 32;
  static_assert(kZeros <= kRoom);
  // Scratch for payloads up to this size stays within what Trim keeps: the
  // arena, which may double past its three bytes for each payload byte,
  // too.
  static constexpr size_t kNeverTrimmed = 64 << 10;
  static_assert(2 * json::kArenaPerPayloadByte * kNeverTrimmed <= 8 * json::kKeptValues);

  std::array<char, kSmallPayload + kRoom> small;
  json::Tree tree;
  json::Reader reader;
  json::Writer writer;
  json::Helpers* helpers = nullptr;
  json::ParallelTuning parallel{.from = SIZE_MAX};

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

void JsonRenderer::SetParallel(json::Helpers* helpers, const json::ParallelTuning& tuning) {
  impl_->helpers = helpers;
  impl_->parallel = tuning;
}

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
  Impl& impl = *impl_;
  if (payload.size() >= impl.parallel.from && (!impl.helpers || impl.helpers->Idle())) {
    // A split that runs out of memory before its first byte leaves the
    // payload to this thread, which needs less: "out of memory" then means
    // that one thread could not render it either.
    const uint64_t before = out.appended();
    json::ParallelResult r = json::ParallelResult::kSerial;
    try {
      r = json::RenderParallel(payload, p, out, impl.helpers, impl.parallel);
    } catch (const std::bad_alloc&) {
      if (out.appended() != before) throw;
    }
    if (r != json::ParallelResult::kSerial) return r == json::ParallelResult::kRendered;
  }
  const char* limit = end;
  if (payload.size() <= Impl::kSmallPayload) {
    // A small payload is read from a copy with room after it, so that its
    // last strings and numbers take the same fixed-size loads and copies as
    // the others.
    char* const copy = impl.small.data();
    std::memcpy(copy, payload.data(), payload.size());
    std::memset(copy + payload.size(), 0, Impl::kZeros);
    p = copy + (p - payload.data());
    payload = {copy, payload.size()};
    limit = copy + impl.small.size();
  }
  bool ok = false;
  try {
    ok = impl.reader.Read(payload, p, limit, &impl.tree);
    if (ok) impl.writer.Write(impl.tree, out);
  } catch (...) {
    // Whatever grew for this payload is given back, as after a large one
    // that renders.
    impl.Trim();
    throw;
  }
  // Payloads this small never take scratch beyond what Trim keeps.
  static_assert(Impl::kNeverTrimmed <= kKeptPayload);
  if (payload.size() > Impl::kNeverTrimmed) impl.Trim();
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

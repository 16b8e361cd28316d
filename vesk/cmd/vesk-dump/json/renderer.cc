#include "vesk/cmd/vesk-dump/json/renderer.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <new>

#include "vesk/cmd/vesk-dump/json/outline.h"
#include "vesk/cmd/vesk-dump/json/outline_reader.h"
#include "vesk/cmd/vesk-dump/json/outline_writer.h"
#include "vesk/cmd/vesk-dump/json/scan.h"

namespace vesk::dump {

class JsonRenderer::Impl {
 public:
  // Payloads up to this size are read from `small`, where kZeros zero bytes
  // follow them and room for the writer's fixed-size copies.
  static constexpr size_t kSmallPayload = 64;
  static constexpr size_t kZeros = 16;
  static constexpr size_t kRoom = 32;
  static_assert(kZeros <= kRoom);

  std::array<char, kSmallPayload + kRoom> small;
  json::Outline outline;
  json::OutlineReader reader;
  json::OutlineWriter writer;
  size_t kept = kKeptPayload;
  // The payload ScratchFor measured last, for the Render after it.
  struct Measured {
    const char* data = nullptr;
    size_t size = 0;
    json::OutlineNeed need;
  } measured;

  // Gives back the outline's buffer when it holds more than a payload of
  // `kept` bytes needs.
  void Trim() {
    if (outline.words.capacity() * sizeof(uint64_t) > json::OutlineBytes(kept))
      outline.words.Release();
  }
};

JsonRenderer::JsonRenderer() : impl_(std::make_unique<Impl>()) {
  // The renderer's own bytes: itself, with the reader's fixed parts in it,
  // and the writer's stack.
  static_assert(sizeof(Impl) + json::OutlineWriter::StackBytes() <= kRendererOwnBytes);
}
JsonRenderer::~JsonRenderer() = default;

bool JsonRenderer::Render(std::string_view payload, Output& out) {
  if (payload.size() > json::kMaxPayload) return false;
  const char* p = payload.data();
  const char* const end = p + payload.size();
  p = JsonRoot(payload);
  if (!p) return false;
  Impl& impl = *impl_;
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
  // The measure ScratchFor took of these bytes, if it did.
  const Impl::Measured measured = impl.measured;
  impl.measured = {};
  const bool same = measured.data == payload.data() && measured.size == payload.size();
  bool ok = false;
  try {
    ok = impl.reader.Read(payload, p, limit, &impl.outline, same ? &measured.need : nullptr);
    // The scratch is the formula's for the largest payload read since it was
    // last given back.
    assert(impl.reader.scratch_bytes(impl.outline) <=
           JsonScratchBytes(std::max(payload.size(), kKeptPayload)));
    if (ok) impl.writer.Write(impl.outline, p, out);
  } catch (...) {
    impl.Trim();
    throw;
  }
  impl.Trim();
  return ok;
}

void JsonRenderer::SetKeptPayload(size_t size) { impl_->kept = std::min(size, kKeptPayload); }

void JsonRenderer::ReleaseScratch() { impl_->outline.words.Release(); }

size_t JsonRenderer::scratch_bytes() const { return impl_->reader.scratch_bytes(impl_->outline); }

const char* JsonRoot(std::string_view payload) {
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
  return p == end || (*p != '{' && *p != '[') ? nullptr : p;
}

size_t JsonRenderer::ScratchFor(std::string_view payload) {
  Impl& impl = *impl_;
  impl.measured = {};
  if (payload.size() > json::kMaxPayload || !JsonRoot(payload)) return 0;
  impl.measured = {payload.data(), payload.size(), json::MeasureOutline(payload)};
  return kRendererOwnBytes + impl.measured.need.bytes +
         json::OutlineReader::FixedBytes(impl.measured.need.members);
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

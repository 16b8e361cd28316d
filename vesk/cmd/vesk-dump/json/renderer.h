#ifndef VESK_CMD_VESK_DUMP_JSON_RENDERER_H_
#define VESK_CMD_VESK_DUMP_JSON_RENDERER_H_

#include <memory>
#include <string>
#include <string_view>

#include "vesk/cmd/vesk-dump/json/outline_reader.h"
#include "vesk/cmd/vesk-dump/json/outline_size.h"
#include "vesk/cmd/vesk-dump/output.h"
#include "vesk/io/frame.h"

namespace vesk::dump {

// Payloads up to this size keep their scratch for the next: a frame's
// largest payload.
inline constexpr size_t kKeptPayload = kMaxMessageSize;

// The most scratch a renderer holds after a payload of `size` bytes, and
// after payloads of at most kKeptPayload bytes the most it keeps: the
// outline's buffer (json/outline_reader.h, OutlineBytes: 16 bytes for every
// five payload bytes) and a fixed part.
constexpr size_t JsonScratchBytes(size_t size) {
  return json::OutlineBytes(size) + json::OutlineReader::FixedBytes(json::OutlineMembers(size));
}

// The same for `payload` itself, from a count of its bytes
// (json/outline_size.h): at most JsonScratchBytes(payload.size()), and far
// less for a payload of few members.
inline size_t JsonScratchBytesFor(std::string_view payload) {
  const json::OutlineNeed need = json::MeasureOutline(payload);
  return need.bytes + json::OutlineReader::FixedBytes(need.members);
}

// What a renderer holds besides its scratch, whatever the payloads: the
// renderer itself and the writer's stack of open containers (checked in
// renderer.cc).
inline constexpr size_t kRendererOwnBytes = 256 << 10;

// Renders JSON payloads as indented, canonical text: members sorted by key,
// two spaces per level, strings and numbers re-encoded. Keeps scratch memory
// (the payload's outline, stacks) between calls, up to
// JsonScratchBytes(kKeptPayload); the result never depends on earlier
// calls. Neither reading nor writing recurses, so nesting
// is limited only by the depth rule (10000 levels), not by the stack.
class JsonRenderer {
 public:
  JsonRenderer();
  ~JsonRenderer();
  JsonRenderer(const JsonRenderer&) = delete;
  JsonRenderer& operator=(const JsonRenderer&) = delete;

  // If `payload` is a JSON object or array, appends its rendering (without a
  // final line feed) to `out` and returns true. Otherwise appends nothing and
  // returns false. The whole payload is read and checked before the first
  // byte is appended; the rendering then streams through `out`, which may
  // write full buffers to its sink along the way (a failed write is kept in
  // out.error()). Payloads over 1 GiB are refused. The renderer allocates
  // nothing once it has appended its first byte, so when it runs out of
  // memory (std::bad_alloc) it has appended nothing; only `out`'s sink may
  // fail later. Either way the renderer stays whole: the next call renders
  // as a fresh renderer would.
  // Any capacity of `out` serves: one below 64 bytes
  // (OutlineWriter::kMinCapacity) grows to that before the first byte.
  bool Render(std::string_view payload, Output& out);

  // Keeps the scratch of payloads up to `size` bytes (at most kKeptPayload,
  // the default) for the next; a larger payload's is given back after it.
  void SetKeptPayload(size_t size);

  // Gives back the scratch kept for the next payload but its fixed part
  // (JsonScratchBytes(0)).
  void ReleaseScratch();

  // The bytes of scratch memory the renderer holds between payloads.
  size_t scratch_bytes() const;

  // What a renderer made for `payload` holds once it has rendered it: its
  // own bytes and JsonScratchBytesFor the payload; 0 for a payload that does
  // not render. The measure of the payload's bytes is kept for the next
  // Render, which takes it for the same bytes instead of counting them
  // again; they must not change in between.
  size_t ScratchFor(std::string_view payload);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Where the payload's JSON object or array begins, after leading
// whitespace and byte order marks; null when it does not begin with one:
// the payloads that Render renders are among those with a root.
const char* JsonRoot(std::string_view payload);

// The rendering of `payload` as one string; false (and `text` empty) when
// the payload does not render.
bool prettyJSON(std::string_view payload, std::string* text);

}  // namespace vesk::dump

#endif  // VESK_CMD_VESK_DUMP_JSON_RENDERER_H_

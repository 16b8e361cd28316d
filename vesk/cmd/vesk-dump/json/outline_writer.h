#ifndef VESK_CMD_VESK_DUMP_JSON_OUTLINE_WRITER_H_
#define VESK_CMD_VESK_DUMP_JSON_OUTLINE_WRITER_H_

// Writes a payload that OutlineReader read, as indented text through an
// Output, from the payload's own bytes and its outline, streaming: any
// rendering fits any buffer of at least kMinCapacity bytes (a smaller one
// grows to that), however long its strings and however deep its nesting.
//
// Invariants:
// - Writing does not recurse: the open containers are kept as frames, with
//   room for the deepest nesting reserved when the writer is made, so that
//   writing allocates nothing (only the Output's sink may): a rendering
//   that runs out of memory does so before its first byte.
// - Arrays and objects whose members are in order are written walking the
//   payload; an object with a member list is written member by member from
//   the list, and the walk goes on past its closing brace.
// - Strings are decoded and escaped in one pass, straight into the output;
//   numbers spelled canonically are copied, the others converted once.
// - Every write into the buffer is preceded by a Reserve of at least the
//   bytes it touches; fixed-size copies may run past the bytes they mean,
//   into reserved room that the next write overwrites.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "vesk/cmd/vesk-dump/json/outline.h"
#include "vesk/cmd/vesk-dump/output.h"

namespace vesk::dump::json {

class OutlineWriter {
 public:
  OutlineWriter() : frames_(new Frame[kMaxDepth + 1]) {}

  // The smallest output buffer that Write writes with; a smaller one grows
  // to it.
  static constexpr size_t kMinCapacity = 64;
  // The bytes of the stack of open containers, made with the writer.
  static constexpr size_t StackBytes();

  // Writes the value at `root` of the payload that `outline` outlines.
  void Write(const Outline& outline, const char* root, Output& out);

 private:
  enum class FrameKind : uint8_t { kArray, kInOrder, kListed };
  struct Frame {
    union {
      const char* p;  // kArray, kInOrder: after the last kid written
      struct {
        uint32_t next, last;  // kListed: the words of the next and past the last member
      } list;
    };
    uint32_t cursor;  // kArray, kInOrder: the next object entry
    uint32_t entry;   // objects' own
    FrameKind kind;
    bool first;
  };
  static_assert(sizeof(Frame) <= 24);

  // Writes the value at v; for a non-empty container only its opening
  // bracket, and pushes a frame for it. Returns the end of a scalar, or
  // nullptr for a container pushed. `not_short` as in WriteString.
  const char* WriteValue(const char* v, uint32_t cursor, Output& out, bool not_short = false);
  // Writes what the open frames hold, to the last closing bracket.
  void WriteFrames(Output& out);
  // Writes the string whose opening quote is at q (a key followed by ": "
  // when `key`); returns the byte after its closing quote. `not_short`: the
  // caller found that the string does not take the shortest path.
  const char* WriteString(const char* q, bool key, Output& out, bool not_short = false);
  void NewLine(Output& out, bool comma, size_t depth);
  void CloseLine(Output& out, size_t depth, char bracket);

  const char* base_ = nullptr;
  const char* end_ = nullptr;
  const char* limit_ = nullptr;
  const uint32_t* words_ = nullptr;
  // Room for the deepest nesting; [0, depth_) are open.
  std::unique_ptr<Frame[]> frames_;
  size_t depth_ = 0;
  size_t capacity_ = 0;  // of the last Output written to
  size_t max_string_chunk_ = 0;
};

constexpr size_t OutlineWriter::StackBytes() { return (kMaxDepth + 1) * sizeof(Frame); }

}  // namespace vesk::dump::json

#endif  // VESK_CMD_VESK_DUMP_JSON_OUTLINE_WRITER_H_

#ifndef VESK_CMD_VESK_DUMP_JSON_WRITER_H_
#define VESK_CMD_VESK_DUMP_JSON_WRITER_H_

// Writes a Tree as indented text through an Output, streaming: any rendering
// fits any buffer of at least kMinCapacity bytes, however long its strings
// and however deep its nesting.
//
// Invariants:
// - Writing does not recurse: the open containers are kept as frames,
//   with room for the deepest nesting reserved when the writer is made, so
//   that writing allocates nothing (only the Output's sink may): a
//   rendering that runs out of memory does so before its first byte.
// - Every write into the buffer is preceded by a Reserve of at least the
//   bytes it touches; fixed-size copies may run past the bytes they mean,
//   into reserved room that the next write overwrites.
// - Strings longer than the buffer allows for go out in pieces.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "vesk/cmd/vesk-dump/json/tree.h"
#include "vesk/cmd/vesk-dump/output.h"

namespace vesk::dump::json {

class Writer {
 public:
  Writer() { frames_.reserve(kMaxDepth); }

  // The smallest output buffer that Write supports.
  static constexpr size_t kMinCapacity = 64;

  // Writes `tree`, which a successful Read built. REQUIRES: out.capacity()
  // >= kMinCapacity.
  void Write(const Tree& tree, Output& out);

  // For a container written in parts (writer_parts.cc): each part as Write
  // writes it inside the whole. A member or element at `depth` (the root's
  // are at 1): a line feed, after a comma when `comma`, the indentation,
  // the key when `object`, and the value nodes[index] of `tree` with
  // everything in it.
  void WriteKid(const Tree& tree, uint32_t index, bool object, bool comma, size_t depth,
                Output& out);
  // The same up to a container value's opening bracket, its kids written
  // after it by WriteKid at depth + 1. `key_tree`'s nodes[key_node] has the
  // key when `object`.
  void WriteKidOpen(const Tree& key_tree, uint32_t key_node, bool object, bool comma, size_t depth,
                    char bracket, Output& out);
  // The end of a container whose kids are at `depth`.
  void WriteClose(size_t depth, char bracket, Output& out);

 private:
  struct WriteFrame {
    uint32_t node;
    uint32_t next;  // the next member or element to write
  };

  // A line feed (after a comma with `comma`) and the indentation of `depth`.
  void NewLine(Output& out, bool comma, size_t depth);
  // A line feed, the indentation of `depth` and `bracket`.
  void CloseLine(Output& out, size_t depth, char bracket);
  // Points the writer at `tree` and `out`.
  void Begin(const Tree& tree, Output& out);
  // Writes the value of nodes[index]; for a non-empty container only its
  // opening bracket, and pushes a frame for its members or elements.
  void WriteValue(uint32_t index, Output& out);
  // Writes what the open frames hold, to the last closing bracket; the
  // outermost frame's kids lie at depth base + 1.
  void WriteFrames(size_t base, Output& out);
  // Writes `s` as a string; with `key`, followed by ": ". `plain` says that
  // no byte of `s` needs an escape.
  void WriteString(std::string_view s, bool plain, bool key, Output& out);

  const Tree* tree_ = nullptr;
  const Node* nodes_ = nullptr;  // the tree's
  const uint32_t* kids_ = nullptr;
  const char* base_ = nullptr;  // the tree's payload
  const char* limit_ = nullptr;
  std::vector<WriteFrame> frames_;
  size_t capacity_ = 0;  // of the last Output written to
  size_t max_string_chunk_ = 0;
};

}  // namespace vesk::dump::json

#endif  // VESK_CMD_VESK_DUMP_JSON_WRITER_H_

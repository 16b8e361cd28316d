#ifndef VESK_CMD_VESK_DUMP_JSON_READER_H_
#define VESK_CMD_VESK_DUMP_JSON_READER_H_

// Reads one JSON payload into a Tree, checking all of it.
//
// Invariants:
// - Nothing is written before the whole payload has been read and checked:
//   a payload that fails leaves only scratch behind.
// - All of the tree's arrays are reserved before reading begins, for the
//   most values the payload can hold, so the reading loop never checks for
//   room (see Read for the bound).
// - Reading does not recurse: the open containers are kept on a stack of at
//   most kMaxDepth entries.

#include <cstdint>
#include <string>
#include <string_view>

#include "vesk/cmd/vesk-dump/json/members.h"
#include "vesk/cmd/vesk-dump/json/scratch.h"
#include "vesk/cmd/vesk-dump/json/tree.h"

namespace vesk::dump::json {

// The most values a payload of `size` bytes can hold. Every value but the
// root follows a separator of its own ([ , or :), and every value has a byte
// of its own besides (a scalar its first, a container its closing bracket),
// except the containers left open, at most kMaxDepth + 1: (size + 1 +
// kMaxDepth + 1) / 2 values at most.
constexpr size_t MostValues(size_t size) { return (size + kMaxDepth) / 2 + 2; }
// The most keys: every key takes two quotes, and all but the last a colon.
constexpr size_t MostKeys(size_t size) { return size / 3 + 2; }

class Reader {
 public:
  // Reads the value at p, which starts with { or [, and everything after it
  // up to the end of `payload` into *tree; false if that is not exactly one
  // value followed by whitespace. The tree refers to `payload` until the
  // next Read. REQUIRES: payload.size() <= kMaxPayload.
  bool Read(std::string_view payload, const char* p, Tree* tree);

  // Scratch held for sorting members, in members.
  size_t sort_capacity() const { return sorter_.capacity(); }
  // Gives back the scratch that grows with the payload.
  void Release();

 private:
  struct OpenContainer {
    uint32_t node;
    uint32_t first_pending;  // its members so far are pending_[first_pending..]
    uint32_t first_prefix;   // and their keys' prefixes key_prefixes_[first_prefix..]
    bool object;
  };

  // Reads the string after the opening quote at p; returns the byte after the
  // closing quote, or nullptr.
  const char* ReadString(const char* p, const char* end, StringRef* s);
  // ReadString for strings that the first sixteen bytes don't settle.
  const char* ReadLongString(const char* p, const char* end, StringRef* s);
  // Decodes the rest of a string, [start, p) being its part so far, into the
  // arena.
  const char* DecodeString(const char* start, const char* p, const char* end, StringRef* s);

  const char* base_ = nullptr;  // the payload being read
  const char* end_ = nullptr;
  Tree* tree_ = nullptr;          // being built
  std::string* arena_ = nullptr;  // its arena
  // pending_: the members and elements of the open containers so far;
  // key_prefixes_: the KeyPrefix of the open objects' keys so far.
  Scratch<uint32_t> pending_;
  Scratch<uint64_t> key_prefixes_;
  Scratch<OpenContainer> open_;  // the containers being read, innermost last
  MemberSorter sorter_;
};

}  // namespace vesk::dump::json

#endif  // VESK_CMD_VESK_DUMP_JSON_READER_H_

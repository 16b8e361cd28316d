#ifndef VESK_CMD_VESK_DUMP_TERMINAL_H_
#define VESK_CMD_VESK_DUMP_TERMINAL_H_

#include <cstddef>
#include <memory>
#include <string_view>

#include "vesk/cmd/vesk-dump/output.h"
#include "vesk/error.h"

namespace vesk::dump {

// Shows a terminal the bytes meant for it without letting them drive it.
// Control bytes other than line feed and tab (0x00-0x08, 0x0b-0x1f, 0x7f),
// both bytes of a C1 control character (U+0080-U+009F, C2 80 to C2 9F) and
// every byte that is not part of well-formed UTF-8 (utf8.h) are written as
// \xhh with lower-case hex digits; everything else passes unchanged.
//
// Each Write of up to `capacity` bytes becomes at most one write to
// `inner`, and so does one of any size that needs no escape; a longer one
// goes out in pieces of `capacity` bytes, a write each. The escapes are
// made in a buffer that the constructor allocates (four bytes for each of
// `capacity`, and room for held bytes), so Write never allocates.
//
// A character split across two Writes is held back until its last byte
// arrives (at most three bytes). Settle() shows bytes still held as \xhh:
// the owner calls it before anything else reaches the terminal and at the
// end. The destructor writes nothing.
class TerminalSink final : public Sink {
 public:
  explicit TerminalSink(Sink& inner, size_t capacity = Output::kDefaultCapacity);
  TerminalSink(const TerminalSink&) = delete;
  TerminalSink& operator=(const TerminalSink&) = delete;

  Error Write(std::string_view data) override;
  Error Settle() override;
  size_t held_bytes() const override;

 private:
  // Escapes [p, end) into the buffer from `out` on and returns the end of
  // what it wrote: at most 4 bytes for each input byte and each held one.
  char* EscapePiece(const unsigned char* p, const unsigned char* end, char* out);
  char* EscapeHeld(char* out);

  Sink& inner_;
  const size_t capacity_;
  std::unique_ptr<char[]> buf_;
  // The first bytes of a character still to be completed.
  unsigned char held_[4];
  size_t held_n_ = 0;
};

}  // namespace vesk::dump

#endif  // VESK_CMD_VESK_DUMP_TERMINAL_H_

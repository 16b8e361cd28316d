#ifndef VESK_VESK_PB_H_
#define VESK_VESK_PB_H_

// The FQueueHeader message of vesk/vesk.proto, with a hand-written decoder
// and encoder for its binary wire format.

#include <cstdint>
#include <string>
#include <string_view>

#include "vesk/error.h"

namespace vesk {

struct FQueueHeader {
  int32_t Version = 0;
  uint32_t MaxCount = 0;
  int64_t CreatedTime = 0;
  int64_t OutdateTime = 0;

  // Decodes `data`, which must consist of whole fields. Unknown fields, and
  // known fields of another wire type, are skipped; a repeated field keeps its
  // last value; absent fields read as zero. On failure the result is
  // ErrInvalidWireFormat() and *this is unspecified.
  [[nodiscard]] Error ParseFromBytes(std::string_view data);

  // The standard encoding: fields in number order, zero fields left out.
  std::string Serialize() const;
};

// The decoder's one error, whatever the damage.
const Error& ErrInvalidWireFormat();

}  // namespace vesk

#endif  // VESK_VESK_PB_H_

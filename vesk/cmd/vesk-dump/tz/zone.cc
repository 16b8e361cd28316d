/*
 * Supplies the UTC zone as a caller-owned TimeZone whose offset is 0 at every instant.
 */
#include "vesk/cmd/vesk-dump/tz/zone.h"

namespace vesk::dump {

namespace {

class UtcZone final : public TimeZone {
 public:
  int64_t OffsetAt(int64_t) const override { return 0; }
};

}  // namespace

std::unique_ptr<TimeZone> TimeZone::Utc() { return std::make_unique<UtcZone>(); }

}  // namespace vesk::dump

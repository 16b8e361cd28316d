#ifndef VESK_TESTING_DELIVERIES_H_
#define VESK_TESTING_DELIVERIES_H_

// Ways of delivering the same bytes through a FaultFileSystem
// (testing/fault_fs.h) that must not change what a run prints.

#include <cstddef>

namespace vesk::test {

// Read sizes and interruptions: FaultPlan::max_read and
// FaultPlan::eintr_per_read.
struct Delivery {
  const char* name;
  size_t max_read;
  int eintr_per_read;
};
inline constexpr Delivery kDeliveries[] = {
    {"whole reads", 0, 0},
    {"1-byte reads", 1, 0},
    {"5-byte reads", 5, 0},
    {"interrupted reads", 0, 2},
    {"interrupted 3-byte reads", 3, 1},
};

}  // namespace vesk::test

#endif  // VESK_TESTING_DELIVERIES_H_

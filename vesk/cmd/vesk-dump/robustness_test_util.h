#ifndef VESK_CMD_VESK_DUMP_ROBUSTNESS_TEST_UTIL_H_
#define VESK_CMD_VESK_DUMP_ROBUSTNESS_TEST_UTIL_H_

// Helpers shared by the robustness tests.

#include <cstddef>

namespace vesk::dump::robust {

// Ways of delivering the same bytes that must not change what a run prints
// (see FaultPlan::max_read and FaultPlan::eintr_per_read).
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

}  // namespace vesk::dump::robust

#endif  // VESK_CMD_VESK_DUMP_ROBUSTNESS_TEST_UTIL_H_

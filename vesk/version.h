#ifndef VESK_VERSION_H_
#define VESK_VERSION_H_

// The version of the vesk library (and of vesk-dump, which is released with
// it): the project's version in CMakeLists.txt, which configuring the tree
// checks these lines against. Before 1.0 a new minor version may change the
// library's interface.
#define VESK_VERSION_MAJOR 0
#define VESK_VERSION_MINOR 1
#define VESK_VERSION_PATCH 0
#define VESK_VERSION "0.1.0"

namespace vesk {

// "MAJOR.MINOR.PATCH", as VESK_VERSION.
inline constexpr char kVersion[] = VESK_VERSION;

}  // namespace vesk

#endif  // VESK_VERSION_H_

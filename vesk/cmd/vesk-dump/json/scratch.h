#ifndef VESK_CMD_VESK_DUMP_JSON_SCRATCH_H_
#define VESK_CMD_VESK_DUMP_JSON_SCRATCH_H_

// Scratch memory: arrays sized for one payload and kept for the next, and
// the rule for when they are given back.
//
// Invariants:
// - A Scratch's contents do not survive a Reserve that grows it; callers
//   reserve everything a payload needs before they write any of it.
// - data() holds capacity() values, always: a Reserve that grows gives the
//   old array back before it makes the new one, so that the two are never
//   held at once, and one that fails to grow (std::bad_alloc) leaves none,
//   so a caller that caught the failure can go on with the next payload.
// - Its pages are taken from the system only as they are written, so
//   reserving for the most a payload could need costs only what it uses.

#include <cstddef>
#include <memory>

namespace vesk::dump::json {

template <typename T>
class Scratch {
 public:
  // Room for n values of T, uninitialised.
  T* Reserve(size_t n) {
    if (n > capacity_) [[unlikely]]
      Grow(n);
    return data_.get();
  }
  T* data() const { return data_.get(); }
  size_t capacity() const { return capacity_; }
  void Release() {
    data_.reset();
    capacity_ = 0;
  }

 private:
  // Out of line: the readers' hot loops take Reserve inline.
  [[gnu::noinline]] void Grow(size_t n) {
    Release();
    data_ = std::make_unique_for_overwrite<T[]>(n);
    capacity_ = n;
  }

  std::unique_ptr<T[]> data_;
  size_t capacity_ = 0;
};

// Scratch for up to this many values is kept between payloads; beyond it the
// renderer gives its scratch back after the payload, so that one huge payload
// does not keep it for the rest of the run.
inline constexpr size_t kKeptValues = size_t{1} << 16;

}  // namespace vesk::dump::json

#endif  // VESK_CMD_VESK_DUMP_JSON_SCRATCH_H_

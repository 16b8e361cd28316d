#ifndef VESK_CMD_VESK_DUMP_HUGE_PAGES_H_
#define VESK_CMD_VESK_DUMP_HUGE_PAGES_H_

#include <cstddef>

namespace vesk::dump {

// The pages of a large buffer that is written whole soon after it is made
// (a frame's payload read into it, a room that rendered text fills) can be
// huge pages: one fault then maps 2 MiB instead of 4 KiB. On the machines
// measured, the faults of fresh 4 KiB pages cost more than the reading of
// the file into them.
//
// Asks for huge pages for the 2 MiB-aligned pages that lie wholly inside
// [p, p + n); does nothing for a smaller buffer, or where the system has no
// such advice. Only a hint: it never fails, and changes no byte.
void AdviseHugePages(void* p, size_t n);

}  // namespace vesk::dump

#endif  // VESK_CMD_VESK_DUMP_HUGE_PAGES_H_

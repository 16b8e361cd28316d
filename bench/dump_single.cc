// vesk-dump with the listing kept on one thread, for the benchmarks that
// compare the renderer alone with the parallel listing. The command itself
// has no such switch; this program reuses its main() unchanged.
#include "vesk/cmd/vesk-dump/listing.h"

#define main vesk_dump_main
#include "vesk/cmd/vesk-dump/main.cc"
#undef main

int main(int argc, char** argv) {
  vesk::dump::TuningForTests().parallel_after = -1;
  return vesk_dump_main(argc, argv);
}

// vesk-dump with the listing kept on one thread, for the benchmarks that
// compare the renderer alone with the parallel listing. The command itself
// has no such switch: this program lets it see one CPU (the first it may
// run on) and reuses its main() unchanged.
#include <sched.h>

#define main vesk_dump_main
#include "vesk/cmd/vesk-dump/main.cc"
#undef main

int main(int argc, char** argv) {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &set)) continue;
      CPU_ZERO(&set);
      CPU_SET(cpu, &set);
      (void)sched_setaffinity(0, sizeof set, &set);
      break;
    }
  }
  return vesk_dump_main(argc, argv);
}

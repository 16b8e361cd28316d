#include <sched.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "vesk/cmd/vesk-dump/output.h"
#include "vesk/cmd/vesk-dump/run.h"

namespace {

int CpusAllowed() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set);
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe on the reading side ends the process quietly, even when
  // the parent left SIGPIPE ignored.
  std::signal(SIGPIPE, SIG_DFL);
  // Everything that allocates is inside the one try: Run reports its own
  // failures, this catches those of the set-up.
  try {
    std::vector<std::string> args(argv, argv + argc);
    // The only environment variables a run depends on, and the CPUs.
    vesk::dump::Env env;
    if (const char* tz = std::getenv("TZ")) env.tz = tz;
    if (const char* pwd = std::getenv("PWD")) env.pwd = pwd;
    env.cpus = CpusAllowed();
    vesk::dump::FdSink out(1);
    vesk::dump::FdSink err(2);
    // Bytes from the queue file and the command line reach a terminal only
    // through the filter, so that they cannot drive it; pipes and files get
    // them unchanged.
    vesk::dump::TerminalSink term_out(out);
    vesk::dump::TerminalSink term_err(err);
    vesk::dump::Sink& to_out = ::isatty(1) ? static_cast<vesk::dump::Sink&>(term_out) : out;
    vesk::dump::Sink& to_err = ::isatty(2) ? static_cast<vesk::dump::Sink&>(term_err) : err;
    return vesk::dump::Run(args, env, to_out, to_err);
  } catch (const std::bad_alloc&) {
    static constexpr char kMessage[] = "out of memory\n";
    if (::write(2, kMessage, sizeof kMessage - 1) < 0) return vesk::dump::kExitFailure;
    return vesk::dump::kExitFailure;
  }
}

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "vesk/cmd/vesk-dump/output.h"
#include "vesk/cmd/vesk-dump/run.h"

int main(int argc, char** argv) {
  // A closed pipe on the reading side ends the process quietly, even when
  // the parent left SIGPIPE ignored.
  std::signal(SIGPIPE, SIG_DFL);
  std::vector<std::string> args(argv, argv + argc);
  // The only environment variables a run depends on, and the time.
  vesk::dump::Env env;
  if (const char* tz = std::getenv("TZ")) env.tz = tz;
  if (const char* pwd = std::getenv("PWD")) env.pwd = pwd;
  env.now_unix_nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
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
}

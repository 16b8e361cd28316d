#include <csignal>
#include <string>
#include <vector>

#include "vesk/cmd/vesk-dump/output.h"
#include "vesk/cmd/vesk-dump/run.h"

int main(int argc, char** argv) {
  // A closed pipe on the reading side ends the process quietly, even when
  // the parent left SIGPIPE ignored.
  std::signal(SIGPIPE, SIG_DFL);
  std::vector<std::string> args(argv, argv + argc);
  vesk::dump::FdSink out(1);
  vesk::dump::FdSink err(2);
  return vesk::dump::Run(args, out, err);
}

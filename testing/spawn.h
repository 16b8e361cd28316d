#ifndef VESK_TESTING_SPAWN_H_
#define VESK_TESTING_SPAWN_H_

// Runs a built program from a test, in the test's environment.

#include <sys/types.h>

#include <string>
#include <vector>

namespace vesk::test {

// Where a started program's standard output and standard error go, and
// where it runs.
struct SpawnOptions {
  int out_fd = 1;        // -1: /dev/null
  int err_fd = 2;        // -1: /dev/null
  std::string cwd = {};  // empty: the test's working directory
};

// Starts `program` with `argv` (argument zero included) and the test's
// environment; returns its process id, or -1 when it can't be started.
pid_t Start(const std::string& program, const std::vector<std::string>& argv,
            const SpawnOptions& options = {});

// Starts `program` as Start does and waits for it to end: returns its wait
// status, or -1 when it can't be started.
int Spawn(const std::string& program, const std::vector<std::string>& argv,
          const SpawnOptions& options = {});

}  // namespace vesk::test

#endif  // VESK_TESTING_SPAWN_H_

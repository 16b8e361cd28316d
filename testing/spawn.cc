/*
 * Start queues file actions that redirect the child's output and set its directory, then launches
 * it with posix_spawn. Spawn builds on it and waits for the child; a caller of Start has to reap
 * the process itself.
 */
#include "testing/spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <utility>

extern char** environ;

namespace vesk::test {

pid_t Start(const std::string& program, const std::vector<std::string>& argv,
            const SpawnOptions& options) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  for (const auto& [target, fd] : {std::pair{1, options.out_fd}, std::pair{2, options.err_fd}}) {
    if (fd < 0) {
      posix_spawn_file_actions_addopen(&fa, target, "/dev/null", O_WRONLY, 0);
    } else if (fd != target) {
      posix_spawn_file_actions_adddup2(&fa, fd, target);
    }
  }
  // The child performs this before executing, so a relative `program` is looked up from the new
  // directory.
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, options.cwd.c_str());
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  const int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

int Spawn(const std::string& program, const std::vector<std::string>& argv,
          const SpawnOptions& options) {
  const pid_t pid = Start(program, argv, options);
  if (pid < 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // The raw wait status: exit code 1 reads as 256 on Linux.
  return status;
}

}  // namespace vesk::test

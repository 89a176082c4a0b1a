/*
 * Runs a command to its end and collects its standard output through a pipe. The child reads from
 * /dev/null and keeps the caller's standard error; the parent reads the pipe until end of file and
 * only then waits for the exit status. Two helper structs release the descriptors and file actions
 * on every return.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace NSquemot {
namespace {

// Both ends of a pipe, closed when the object goes.
struct Pipe {
  int ends[2] = {-1, -1};
  Pipe() {
    // Close-on-exec keeps both ends out of the child; the duplicate made on descriptor 1 does not
    // carry the flag.
    if (::pipe2(ends, O_CLOEXEC) != 0) ends[0] = ends[1] = -1;
  }
  ~Pipe() {
    for (int end : ends) {
      if (end >= 0) ::close(end);
    }
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void CloseWriteEnd() {
    ::close(ends[1]);
    ends[1] = -1;
  }
};

// posix_spawn's file actions, destroyed when the object goes.
struct SpawnActions {
  posix_spawn_file_actions_t actions{};
  bool ready = posix_spawn_file_actions_init(&actions) == 0;
  ~SpawnActions() {
    if (ready) posix_spawn_file_actions_destroy(&actions);
  }
  SpawnActions() = default;
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
};

}  // namespace

int RunChildProcess(const std::vector<std::string>& arguments, std::string& output) {
  output.clear();
  if (arguments.empty()) return -1;
  Pipe pipe;
  if (pipe.ends[0] < 0) return -1;
  SpawnActions spawn;
  if (!spawn.ready || posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0) != 0 ||
      posix_spawn_file_actions_adddup2(&spawn.actions, pipe.ends[1], 1) != 0) {
    return -1;
  }
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t child = 0;
  if (posix_spawnp(&child, argv[0], &spawn.actions, nullptr, argv.data(), environ) != 0) return -1;
  // While the parent held a write end, the read loop below would never see end of file.
  pipe.CloseWriteEnd();

  char block[4096];
  for (;;) {
    const ssize_t n = ::read(pipe.ends[0], block, sizeof block);
    if (n > 0) {
      output.append(block, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // An exit code of 3 is answered as 3, an end by a signal as -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace NSquemot

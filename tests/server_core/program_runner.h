#pragma once
// Runs a program as a child, both output streams captured: the built vantorel
// program against a base directory of its own, or a tool found on the PATH.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "server_core/process/process_init.h"
#include "server_core/process/service_registration.h"
#include "server_core/process/unit_state_probe.h"

namespace vantorel::test_support {

struct Outcome {
  int exit_code = -1;  // -1: ended by a signal or timed out
  std::string out;
  std::string err;
};

struct RunSettings {
  std::string base;            // the program's base directory; empty: left as inherited
  std::string working_folder;  // empty: the test's own
  std::chrono::seconds limit{60};
  std::vector<std::pair<std::string, std::string>> environment;  // set in the child only
};

// Runs `executable` (a path, or a name looked up on the PATH) with
// `arguments`. A run that has not ended within the limit is killed.
inline Outcome RunExecutable(const std::string& executable, const std::vector<std::string>& arguments,
                             const RunSettings& settings) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    if (!settings.base.empty()) setenv(kBaseDirectoryVariable, settings.base.c_str(), 1);
    for (const auto& [name, value] : settings.environment) setenv(name.c_str(), value.c_str(), 1);
    // Service mode registers missing instances: unless a test chose its own
    // directories, registration goes nowhere near the system's.
    setenv(kUnitDirectoryVariable, "/nonexistent/vantorel-test-units", 0);
    setenv(kCredentialDirectoryVariable, "/nonexistent/vantorel-test-credentials", 0);
    setenv(kUnitStateVariable, "inactive", 0);
    if (!settings.working_folder.empty() && chdir(settings.working_folder.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execvp(executable.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  Outcome outcome;
  // Drain both pipes while waiting so that a chatty child never blocks.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  const auto deadline = std::chrono::steady_clock::now() + settings.limit;
  int open = 2;
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    if (poll(fds, 2, 1000) <= 0) continue;
    for (pollfd& fd : fds) {
      if (fd.fd < 0 || fd.revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(fd.fd, buffer, sizeof buffer);
      if (got <= 0) {
        close(fd.fd);
        fd.fd = -1;
        --open;
      } else {
        (&fd == &fds[0] ? outcome.out : outcome.err).append(buffer, got);
      }
    }
  }
  if (open > 0) kill(child, SIGKILL);
  for (pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (open == 0 && WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  return outcome;
}

// Runs the built program with `arguments`; its base directory is `base`.
inline Outcome RunProgram(const std::vector<std::string>& arguments, const std::string& base,
                          RunSettings settings = {}) {
  settings.base = base;
  return RunExecutable(VANTOREL_PROGRAM, arguments, settings);
}

}  // namespace vantorel::test_support

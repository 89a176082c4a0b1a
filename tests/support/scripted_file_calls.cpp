/*
 * Passes file calls to the real ones until a chosen call is reached, which then fails with an
 * error or kills the process. Each override asks Step first and makes the real call only on true.
 * RunInChild runs a body in a forked process, so that such a kill ends the child and the caller
 * can tell how it ended.
 */
#include "scripted_file_calls.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace vantorel::test_support {

bool ScriptedFileCalls::Step(FileCallKind kind) const {
  // Position 0 turns the script off. Calls of another kind pass without being counted, unless the
  // script is set to kAny.
  if (at_ == 0 || (kind_ != FileCallKind::kAny && kind != kind_)) return true;
  // fetch_add returns the old count, so adding 1 gives this call's number from 1. With at_ 3,
  // calls 1 and 2 pass, the third is hit and later ones pass again.
  if (count_.fetch_add(1) + 1 != at_) return true;
  // Error 0 means a sudden death: SIGKILL cannot be caught, so no destructor or exit handler runs.
  if (error_ == 0) ::raise(SIGKILL);
  errno = error_;
  return false;
}

ssize_t ScriptedFileCalls::CopyRange(int from, off_t from_offset, int to, off_t to_offset, std::size_t size) const {
  return Step(FileCallKind::kWrite) ? FileMoveCalls::CopyRange(from, from_offset, to, to_offset, size) : -1;
}

ssize_t ScriptedFileCalls::Write(int fd, const void* data, std::size_t size, off_t offset) const {
  return Step(FileCallKind::kWrite) ? FileMoveCalls::Write(fd, data, size, offset) : -1;
}

int ScriptedFileCalls::Fsync(int fd) const { return Step(FileCallKind::kFsync) ? FileMoveCalls::Fsync(fd) : -1; }

int ScriptedFileCalls::Rename(int from_folder, const char* from, int to_folder, const char* to, unsigned flags) const {
  return Step(FileCallKind::kRename) ? FileMoveCalls::Rename(from_folder, from, to_folder, to, flags) : -1;
}

int ScriptedFileCalls::Unlink(int folder, const char* name) const {
  return Step(FileCallKind::kUnlink) ? FileMoveCalls::Unlink(folder, name) : -1;
}

int ScriptedFileCalls::OpenAt(int folder, const char* name, int flags, mode_t mode) const {
  return Step(FileCallKind::kOpen) ? FileMoveCalls::OpenAt(folder, name, flags, mode) : -1;
}

int ScriptedFileCalls::Link(int from_folder, const char* from, int to_folder, const char* to) const {
  return Step(FileCallKind::kLink) ? FileMoveCalls::Link(from_folder, from, to_folder, to) : -1;
}

int ScriptedFileCalls::Flock(int fd, int operation) const {
  // Passing kAny means a lock call counts only when the script itself is set to kAny.
  return Step(FileCallKind::kAny) ? FileMoveCalls::Flock(fd, operation) : -1;
}

int ScriptedFileCalls::Truncate(int fd, off_t size) const {
  return Step(FileCallKind::kWrite) ? FileMoveCalls::Truncate(fd, size) : -1;
}

ChildEnd RunInChild(const std::function<bool()>& body) {
  const pid_t child = ::fork();
  if (child < 0) return ChildEnd::kFailed;
  // _exit keeps the child from running the parent's exit handlers or flushing its copied stdio
  // buffers.
  if (child == 0) ::_exit(body() ? 0 : 1);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    // A signal can interrupt the wait while the child still runs, so only EINTR is retried.
    if (errno != EINTR) return ChildEnd::kFailed;
  }
  // Only SIGKILL counts as killed; another signal, such as SIGSEGV, ends as kFailed.
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return ChildEnd::kKilled;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ChildEnd::kFinished : ChildEnd::kFailed;
}

}  // namespace vantorel::test_support

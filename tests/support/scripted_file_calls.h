#pragma once
// The file layer's call table for tests of journalled file moves: counts
// every call and, at a chosen one, fails it with an error number or kills
// the whole process with SIGKILL, as a power cut or `kill -9` would. Run the
// killing form in a child (RunInChild) and look at what it left behind.
#include <atomic>
#include <functional>

#include "platform/file_moves.h"

namespace vantorel::test_support {

// Which calls count.
enum class FileCallKind { kAny, kLink, kOpen, kFsync, kRename, kUnlink, kWrite };

class ScriptedFileCalls final : public NSquemot::FileMoveCalls {
 public:
  // With `at` 0 nothing happens; otherwise the `at`-th counted call fails
  // with `error`, or, with `error` 0, kills the process before it is made.
  explicit ScriptedFileCalls(long at = 0, int error = 0, FileCallKind kind = FileCallKind::kAny)
      : at_(at), error_(error), kind_(kind) {}

  ssize_t CopyRange(int from, off_t from_offset, int to, off_t to_offset, std::size_t size) const override;
  ssize_t Write(int fd, const void* data, std::size_t size, off_t offset) const override;
  int Fsync(int fd) const override;
  int Rename(int from_folder, const char* from, int to_folder, const char* to, unsigned flags) const override;
  int Unlink(int folder, const char* name) const override;
  int OpenAt(int folder, const char* name, int flags, mode_t mode) const override;
  int Link(int from_folder, const char* from, int to_folder, const char* to) const override;
  int Flock(int fd, int operation) const override;
  int Truncate(int fd, off_t size) const override;

  // The counted calls so far.
  long calls() const { return count_.load(); }

 private:
  // False when the call is to fail (errno set).
  bool Step(FileCallKind kind) const;

  long at_;
  int error_;
  FileCallKind kind_;
  mutable std::atomic<long> count_{0};
};

enum class ChildEnd { kKilled, kFinished, kFailed };

// Runs `body` in a forked child, which ends with _exit(0) when it answers
// true, _exit(1) otherwise. The child must not use the parent's database
// connections.
ChildEnd RunInChild(const std::function<bool()>& body);

}  // namespace vantorel::test_support

/*
 * Each override compares its own step with the configured one and either fails without making the
 * real call or passes its arguments on to the base class unchanged.
 */
#include "failing_replace_calls.h"

#include <cerrno>

namespace vantorel::test_support {

ssize_t FailingReplaceCalls::Write(int fd, const void* data, std::size_t size) const {
  return failure_.step == ReplaceStep::kWrite ? Fail() : FileReplaceCalls::Write(fd, data, size);
}

int FailingReplaceCalls::Fsync(int fd) const {
  return failure_.step == ReplaceStep::kFsync ? Fail() : FileReplaceCalls::Fsync(fd);
}

int FailingReplaceCalls::Rename(const char* from, const char* to) const {
  return failure_.step == ReplaceStep::kRename ? Fail() : FileReplaceCalls::Rename(from, to);
}

int FailingReplaceCalls::Fail() const {
  // Callers read the cause from errno, as after a failed system call.
  errno = failure_.error;
  return -1;
}

}  // namespace vantorel::test_support

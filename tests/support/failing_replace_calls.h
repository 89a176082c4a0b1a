#pragma once
// File-replacement calls that fail at one step, for tests that prove a failed
// replacement keeps the original and leaves no temporary file behind.
#include <cerrno>
#include <cstddef>

#include "platform/file_replacement.h"

namespace vantorel::test_support {

enum class ReplaceStep { kWrite, kFsync, kRename };

struct ReplaceFailure {
  ReplaceStep step;
  int error;  // the errno the step fails with
};

// Each step that can fail, with an error the system gives there.
inline constexpr ReplaceFailure kReplaceFailures[] = {
    {ReplaceStep::kWrite, ENOSPC}, {ReplaceStep::kFsync, EIO}, {ReplaceStep::kRename, EXDEV}};

// The system's calls, but the one of `failure.step` fails with its error.
class FailingReplaceCalls : public NSquemot::FileReplaceCalls {
 public:
  explicit FailingReplaceCalls(ReplaceFailure failure) : failure_(failure) {}
  ssize_t Write(int fd, const void* data, std::size_t size) const override;
  int Fsync(int fd) const override;
  int Rename(const char* from, const char* to) const override;

 private:
  int Fail() const;

  ReplaceFailure failure_;
};

}  // namespace vantorel::test_support

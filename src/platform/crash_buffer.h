#pragma once
// The one buffer in which crash reports are formatted: reports are made when
// memory may be exhausted or inside a signal handler, so nothing is
// allocated for them. One report at a time holds it.
#include <cstddef>

namespace NSquemot {

inline constexpr std::size_t kCrashBufferSize = 65536;

class CrashBufferHold {
 public:
  // Waits a bounded time for a report of another thread to finish; when it
  // does not, the hold is not taken and that report is skipped.
  CrashBufferHold();
  ~CrashBufferHold();
  CrashBufferHold(const CrashBufferHold&) = delete;
  CrashBufferHold& operator=(const CrashBufferHold&) = delete;

  bool IsHeld() const { return held_; }
  // Zero-filled when the hold is taken.
  char* Data() const;

 private:
  bool held_ = false;
};

}  // namespace NSquemot

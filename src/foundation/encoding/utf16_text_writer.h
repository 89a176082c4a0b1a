#pragma once
// Text written to a file as UTF-16LE behind the byte-order mark FF FE, each
// "\n" as CR LF (the form Windows tools read CSV working files in). The
// descriptor stays the caller's. Nothing is held back: a write reaches the
// descriptor before it answers, so its answer is the file's.
#include <string_view>

namespace NSquemot {

class Utf16TextWriter {
 public:
  explicit Utf16TextWriter(int fd) : fd_(fd) {}
  Utf16TextWriter(const Utf16TextWriter&) = delete;
  Utf16TextWriter& operator=(const Utf16TextWriter&) = delete;

  // Writes `text` (the mark first, before the first unit ever written);
  // false when the descriptor took less than all of it, and for every write
  // after such a failure, since the file then has a gap.
  [[nodiscard]] bool Write(std::u16string_view text);
  bool failed() const { return failed_; }

 private:
  int fd_;
  bool mark_written_ = false;
  bool failed_ = false;
};

}  // namespace NSquemot

/*
 * Turns text into UTF-16LE bytes in memory and pushes them to a descriptor until all are taken.
 * The first failure is remembered in the writer and stops every later write.
 */
#include "foundation/encoding/utf16_text_writer.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace NSquemot {
namespace {

void AppendUnitLe(std::string& bytes, char16_t unit) {
  bytes.push_back(static_cast<char>(unit & 0xFF));
  bytes.push_back(static_cast<char>(unit >> 8));
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted call wrote nothing, so it is repeated from the same position.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

bool Utf16TextWriter::Write(std::u16string_view text) {
  if (failed_) return false;
  if (text.empty()) return true;
  std::string bytes;
  // Two bytes per unit, plus the mark and one added CR; more line breaks just make the string
  // grow.
  bytes.reserve(text.size() * 2 + 4);
  if (!mark_written_) AppendUnitLe(bytes, u'\uFEFF');
  for (const char16_t unit : text) {
    if (unit == u'\n') AppendUnitLe(bytes, u'\r');
    AppendUnitLe(bytes, unit);
  }
  mark_written_ = true;
  failed_ = !WriteAll(fd_, bytes);
  return !failed_;
}

}  // namespace NSquemot

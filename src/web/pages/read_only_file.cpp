/*
 * Opens a file by plain path or beneath a folder, keeps the descriptor in fd_ until the destructor
 * closes it, and answers status, time and reads through it; a failed open leaves fd_ negative.
 */
#include "web/pages/read_only_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/open_beneath.h"

namespace vantorel {

ReadOnlyFile::ReadOnlyFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}

ReadOnlyFile::ReadOnlyFile(const std::string& root, const char* relative)
    : fd_(NSquemot::OpenBeneath(root, relative)) {}

ReadOnlyFile::ReadOnlyFile(int folder, const char* relative) : fd_(NSquemot::OpenBeneath(folder, relative)) {}

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<struct stat> ReadOnlyFile::Status() const {
  struct stat status {};
  if (fd_ < 0 || ::fstat(fd_, &status) != 0) return std::nullopt;
  return status;
}

std::optional<int64_t> ReadOnlyFile::LastWrite() const {
  const std::optional<struct stat> status = Status();
  if (!status) return std::nullopt;
  return LastWriteSeconds(*status);
}

// Loops because pread may return fewer bytes than asked: with 100 wanted and 60 got, the other 40
// are read from 60 bytes further on. A return of 0, the file's end, counts as failure.
bool ReadOnlyFile::ReadAt(char* out, uint64_t size, uint64_t offset) const {
  while (size > 0) {
    const ssize_t got = ::pread(fd_, out, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    size -= static_cast<uint64_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

}  // namespace vantorel

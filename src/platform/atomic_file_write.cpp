#include "platform/atomic_file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/parent_directory.h"
#include "platform/write_all.h"

namespace NSquemot {
namespace {

// The new file's content, mode (the umask is not to narrow or widen it) and
// flush; 0 or the error number.
int FillTemporary(int fd, std::string_view content, mode_t mode) {
  if (::fchmod(fd, mode) != 0) return errno;
  if (const int error = WriteAll(content, [fd](const char* data, std::size_t size) { return ::write(fd, data, size); });
      error != 0) {
    return error;
  }
  if (::fsync(fd) != 0) return errno;
  return 0;
}

}  // namespace

int WriteFileAtomically(const std::string& path, std::string_view content, mode_t mode) {
  const std::string temporary = path + ".new";
  // unlink removes a stale link itself, never what it points to.
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return errno;
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return errno;
  int error = FillTemporary(fd, content, mode);
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return error;
  }
  const int directory = ::open(ParentDirectory(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return errno;
  if (::fsync(directory) != 0) error = errno;
  ::close(directory);
  return error;
}

}  // namespace NSquemot

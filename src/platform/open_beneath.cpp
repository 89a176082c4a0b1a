#include "platform/open_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace NSquemot {

int OpenFolder(const std::string& root) { return ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }

int OpenBeneath(int folder, const char* relative) {
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd = -1;
  // EAGAIN: a rename or mount raced the walk; try again a few times.
  for (int attempt = 0; attempt < 8; ++attempt) {
    fd = ::syscall(SYS_openat2, folder, relative, &how, sizeof how);
    if (fd >= 0 || (errno != EINTR && errno != EAGAIN)) break;
  }
  return static_cast<int>(fd);
}

int OpenBeneath(const std::string& root, const char* relative) {
  const int folder = OpenFolder(root);
  if (folder < 0) return -1;
  const int fd = OpenBeneath(folder, relative);
  const int saved = errno;
  ::close(folder);
  errno = saved;
  return fd;
}

}  // namespace NSquemot

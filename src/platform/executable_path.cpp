/*
 * Asks the kernel for the running program's path through the /proc/self/exe link.
 */
#include "platform/executable_path.h"

#include <limits.h>
#include <unistd.h>

namespace NSquemot {

std::string ExecutablePath(const char* fallback) {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  // readlink cuts a long path without an error, so a completely filled buffer counts as a failure.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof path) {
    return fallback != nullptr ? fallback : "";
  }
  return std::string(path, static_cast<size_t>(length));
}

}  // namespace NSquemot

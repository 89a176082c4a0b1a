/*
 * Asks stat for the time, following symbolic links to their target, and drops fractions of a
 * second.
 */
#include "server_core/files/file_modification_time.h"

#include <sys/stat.h>

namespace vantorel {

int64_t GetFileModificationTime(const char* path) {
  if (path == nullptr) return 0;
  struct stat status {};
  if (stat(path, &status) != 0) return 0;
  return static_cast<int64_t>(status.st_mtim.tv_sec);
}

}  // namespace vantorel

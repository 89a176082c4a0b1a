/*
 * Identifies files by device and inode, through a descriptor or a name, and flushes folders,
 * reporting failures through errno or its value.
 */
#include "filestores/save_journal_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/owned_descriptor.h"

namespace vantorel {

bool ReadIdentity(int fd, FileIdentity& identity) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return false;
  identity = {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
  return true;
}

bool ReadIdentity(int folder, const std::string& leaf, FileIdentity& identity, bool regular_only) {
  struct stat status {};
  if (::fstatat(folder, leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (regular_only && !S_ISREG(status.st_mode)) {
    // The fstatat call succeeded and left no error, so one is set for callers that read errno.
    errno = EINVAL;
    return false;
  }
  identity = {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
  return true;
}

int SyncFolder(int path_folder, const NSquemot::FileMoveCalls& calls) {
  // fsync refuses an O_PATH descriptor, so the same folder is opened again for reading through
  // ".".
  NSquemot::OwnedDescriptor folder(::openat(path_folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return errno;
  return calls.Fsync(folder.get()) == 0 ? 0 : errno;
}

}  // namespace vantorel

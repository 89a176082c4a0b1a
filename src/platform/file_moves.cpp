/*
 * Moves a file by a rename where that works, and by copy, flush, rename and removal of the source
 * where the rename answers EXDEV. In that case both move functions go through CopyFileAcross,
 * which has CopyFileIntoPlace build the target under a temporary name and CopyMoveContent carry
 * over the data between holes. Failures travel up as errno values, so errno must be taken before
 * another call can change it. The calls object stands between this code and some of the system
 * calls; the others are made directly.
 */
#include "platform/file_moves.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

namespace NSquemot {
namespace {

constexpr std::size_t kMoveCopyBuffer = 1 << 20;
// The most one in-kernel copy call is asked to move.
constexpr off_t kMoveCopyChunk = off_t{1} << 30;

class MoveDescriptor {
 public:
  explicit MoveDescriptor(int fd) : fd_(fd) {}
  // A failed open may be stored as -1 and is then not closed. In `return errno` the value is read
  // before this destructor runs, so the close cannot change the answer.
  ~MoveDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  MoveDescriptor(const MoveDescriptor&) = delete;
  MoveDescriptor& operator=(const MoveDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The folder of a path and its last component.
struct MovePathParts {
  std::string folder;
  std::string name;
};

// Without a slash the folder is the current one: "a" gives "." and "a". A slash at index 0 is the
// root itself, so "/a" gives "/" and "a", while "/x/a" gives "/x" and "a". A trailing slash leaves
// the name empty.
MovePathParts SplitMovePath(const char* path) {
  const std::string text(path);
  const std::size_t slash = text.rfind('/');
  if (slash == std::string::npos) return {".", text};
  return {slash == 0 ? "/" : text.substr(0, slash), text.substr(slash + 1)};
}

// Holding the folder open ties the later steps to that same folder, even if its path is renamed
// meanwhile.
int OpenMoveFolder(const std::string& folder) { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// A hidden name beside the target that no other entry uses.
std::string MoveTemporaryName(const char* name) {
  // The process id tells processes apart and the counter the calls within one: "a" becomes
  // ".a.move-123-0", the next one ".a.move-123-1".
  static std::atomic<unsigned> counter{0};
  return "." + std::string(name) + ".move-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// Copies [offset, end) of `from` to the same place in `to`: inside the
// kernel, or through `buffer` (made on first use) where the file systems
// cannot.
int CopyMoveRange(int from, int to, off_t offset, off_t end, std::vector<char>& buffer, const FileMoveCalls& calls) {
  // Once the buffer exists, later ranges skip the in-kernel try. A switch in the middle of a range
  // goes on at `offset`, which is already past the bytes copied so far.
  while (buffer.empty() && offset < end) {
    const auto want = static_cast<std::size_t>(std::min<off_t>(end - offset, kMoveCopyChunk));
    const ssize_t put = calls.CopyRange(from, offset, to, offset, want);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EINVAL || errno == ENOSYS)) {
      buffer.resize(kMoveCopyBuffer);
      break;
    }
    if (put < 0) return errno;
    if (put == 0) return 0;  // the file shrank meanwhile
    offset += put;
  }
  while (offset < end) {
    const auto want = static_cast<std::size_t>(std::min<off_t>(end - offset, static_cast<off_t>(buffer.size())));
    const ssize_t got = ::pread(from, buffer.data(), want, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;  // the file shrank meanwhile
    std::size_t done = 0;
    // A write may take less than it was given: of 1000 bytes read, a first write of 600 leaves
    // `done` at 600, and the next one puts the other 400 at offset + 600.
    while (done < static_cast<std::size_t>(got)) {
      const ssize_t put = calls.Write(to, buffer.data() + done, static_cast<std::size_t>(got) - done,
                                      offset + static_cast<off_t>(done));
      if (put < 0 && errno == EINTR) continue;
      // A write of 0 bytes sets no errno and could repeat forever, so it is turned into EIO.
      if (put <= 0) return put < 0 ? errno : EIO;
      done += static_cast<std::size_t>(put);
    }
    offset += got;
  }
  return 0;
}

}  // namespace

int CopyMoveContent(int from, int to, off_t size, const FileMoveCalls& calls) {
  std::vector<char> buffer;
  off_t offset = 0;
  while (offset < size) {
    // Each round finds the next data range. For a size of 10 MiB with data in the first and last
    // MiB, the first round copies 0 to 1; the second finds data at 9 and, as the end of a file
    // counts as a hole, copies 9 to 10.
    const off_t data = ::lseek(from, offset, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // only a hole is left
      // No hole support: everything is data.
      if (const int error = CopyMoveRange(from, to, offset, size, buffer, calls); error != 0) return error;
      break;
    }
    off_t hole = ::lseek(from, data, SEEK_HOLE);
    if (hole < 0) hole = size;
    if (const int error = CopyMoveRange(from, to, data, hole, buffer, calls); error != 0) return error;
    offset = hole;
  }
  // A hole at the end was never written, so this is what gives the target its full size. It also
  // cuts off bytes copied past `size` when the source grew meanwhile.
  return ::ftruncate(to, size) == 0 ? 0 : errno;
}

ssize_t FileMoveCalls::CopyRange(int from, off_t from_offset, int to, off_t to_offset, std::size_t size) const {
  // sendfile writes at the target's own position.
  if (::lseek(to, to_offset, SEEK_SET) != to_offset) return -1;
  // Given a pointer, sendfile reads at that place and leaves the file position of `from` alone.
  off_t position = from_offset;
  return ::sendfile(to, from, &position, size);
}

ssize_t FileMoveCalls::Write(int fd, const void* data, std::size_t size, off_t offset) const {
  return ::pwrite(fd, data, size, offset);
}

int FileMoveCalls::Fsync(int fd) const { return ::fsync(fd); }

int FileMoveCalls::Rename(int from_folder, const char* from, int to_folder, const char* to, unsigned flags) const {
  return ::renameat2(from_folder, from, to_folder, to, flags);
}

int FileMoveCalls::Unlink(int folder, const char* name) const { return ::unlinkat(folder, name, 0); }

int FileMoveCalls::OpenAt(int folder, const char* name, int flags, mode_t mode) const {
  return ::openat(folder, name, flags | O_CLOEXEC, mode);
}

int FileMoveCalls::Link(int from_folder, const char* from, int to_folder, const char* to) const {
  return ::linkat(from_folder, from, to_folder, to, 0);
}

int FileMoveCalls::Flock(int fd, int operation) const { return ::flock(fd, operation); }

int FileMoveCalls::Truncate(int fd, off_t size) const { return ::ftruncate(fd, size); }

const FileMoveCalls& SystemFileMoveCalls() {
  static const FileMoveCalls calls;
  return calls;
}

int CopyFileIntoPlace(int from_folder, const char* from_name, int to_folder, const char* to_name, bool replace,
                      const FileMoveCalls& calls) {
  const MoveDescriptor in(::openat(from_folder, from_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.get() < 0) return errno;
  struct stat status {};
  if (::fstat(in.get(), &status) != 0) return errno;
  if (!S_ISREG(status.st_mode)) return EINVAL;
  // This early look only spares a useless copy. A target that appears during the copy is caught by
  // RENAME_NOREPLACE in the rename below.
  if (!replace) {
    struct stat existing {};
    if (::fstatat(to_folder, to_name, &existing, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  }
  const std::string temporary = MoveTemporaryName(to_name);
  int error = 0;
  {
    const MoveDescriptor out(::openat(to_folder, temporary.c_str(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, status.st_mode & 07777));
    if (out.get() < 0) return errno;
    error = CopyMoveContent(in.get(), out.get(), status.st_size, calls);
    // The umask took bits away when the file was created: 0666 under a umask of 022 became 0644.
    // fchmod sets the source's mode in full.
    if (error == 0 && ::fchmod(out.get(), status.st_mode & 07777) != 0) error = errno;
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // an incomplete file.
    if (error == 0 && calls.Fsync(out.get()) != 0) error = errno;
  }
  if (error == 0 &&
      calls.Rename(to_folder, temporary.c_str(), to_folder, to_name, replace ? 0U : unsigned{RENAME_NOREPLACE}) != 0) {
    error = errno;
  }
  if (error != 0) (void)::unlinkat(to_folder, temporary.c_str(), 0);  // the source stays whole
  return error;
}

int CopyFileAcross(int from_folder, const char* from_name, int to_folder, const char* to_name, bool replace,
                   const FileMoveCalls& calls) {
  if (const int error = CopyFileIntoPlace(from_folder, from_name, to_folder, to_name, replace, calls); error != 0) {
    return error;
  }
  // Without this flush a crash could keep the removal of the source but lose the new name. When it
  // fails, both the source and the copy remain.
  if (calls.Fsync(to_folder) != 0) return errno;
  // Only now that the copy is in place does the source go.
  if (calls.Unlink(from_folder, from_name) != 0) return errno;
  (void)calls.Fsync(from_folder);  // the move is complete; a failed flush of the old folder loses nothing
  return 0;
}

int MoveFileNoReplace(const char* from, const char* to, const FileMoveCalls& calls) {
  // Within one file system a move is one call.
  if (calls.Rename(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno == EXDEV) {
    const MovePathParts source = SplitMovePath(from);
    const MovePathParts target = SplitMovePath(to);
    const MoveDescriptor from_folder(OpenMoveFolder(source.folder));
    const MoveDescriptor to_folder(OpenMoveFolder(target.folder));
    if (from_folder.get() < 0 || to_folder.get() < 0) return errno;
    return CopyFileAcross(from_folder.get(), source.name.c_str(), to_folder.get(), target.name.c_str(), false, calls);
  }
  // errno still comes from the rename here, since the EXDEV branch above always returns.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without RENAME_NOREPLACE: a link fails on an existing target.
  if (::link(from, to) != 0) return errno;
  // Between the link and this call the file has both names, so stopping here loses no data.
  if (calls.Unlink(AT_FDCWD, from) != 0) {
    const int error = errno;
    (void)::unlink(to);  // back to one name
    return error;
  }
  return 0;
}

int MoveFileReplace(const char* from, const char* to, const FileMoveCalls& calls) {
  const MovePathParts source = SplitMovePath(from);
  const MovePathParts target = SplitMovePath(to);
  // The folders are opened before the rename because the flush at the end needs the target folder
  // even when no copy is made.
  const MoveDescriptor from_folder(OpenMoveFolder(source.folder));
  const MoveDescriptor to_folder(OpenMoveFolder(target.folder));
  if (from_folder.get() < 0 || to_folder.get() < 0) return errno;
  if (calls.Rename(from_folder.get(), source.name.c_str(), to_folder.get(), target.name.c_str(), 0) != 0) {
    if (errno != EXDEV) return errno;
    return CopyFileAcross(from_folder.get(), source.name.c_str(), to_folder.get(), target.name.c_str(), true, calls);
  }
  // Write-through: the file and the folder that names it reach the disk.
  const MoveDescriptor moved(::openat(to_folder.get(), target.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  // A moved file that cannot be opened for reading is not flushed itself, but its folder still is.
  // An error from here on comes after the rename, so the target name already holds the moved file.
  if (moved.get() >= 0 && calls.Fsync(moved.get()) != 0) return errno;
  return calls.Fsync(to_folder.get()) == 0 ? 0 : errno;
}

}  // namespace NSquemot

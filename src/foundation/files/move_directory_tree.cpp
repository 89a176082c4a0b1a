#include "foundation/files/move_directory_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "foundation/text/utf.h"
#include "platform/file_moves.h"

namespace NSquemot {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string NativePath(std::u16string_view path) {
  std::string text = ToUtf8(path);
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

// The walk's system calls and the error number of its first failed step.
struct TreeMove {
  const FileMoveCalls& calls;
  int first_error = 0;

  // Records `error` (errno when 0) unless an earlier step failed; answers
  // false.
  bool Failed(int error = 0) {
    if (first_error == 0) first_error = error != 0 ? error : (errno != 0 ? errno : EIO);
    return false;
  }
};

bool ListEntries(int directory, std::vector<std::string>& names) {
  int listing_fd = dup(directory);
  if (listing_fd < 0) return false;
  DIR* listing = fdopendir(listing_fd);
  if (listing == nullptr) {
    const int error = errno;
    close(listing_fd);
    errno = error;
    return false;
  }
  while (dirent* entry = readdir(listing)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  closedir(listing);
  return true;
}

// A name beside the target that no other entry uses.
std::string TemporaryName(const std::string& name) {
  static std::atomic<unsigned> counter{0};
  return "." + name + ".move-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

// What a folder's walk still owes once its entries are in place: the flush
// of the target folder (renames and copies reach the disk with it), then the
// removal of the sources that were copied, then the flush of the source
// folder.
struct PendingMoves {
  bool target_changed = false;
  std::vector<std::string> copied;  // sources left in place until the flush
};

// Copies a file or a link across file systems into place. A file takes the
// file layer's copy step (a hidden temporary beside the target, flushed and
// renamed over the target; holes stay holes); a link is made again as a
// temporary link renamed over the target. The source stays until the
// folder's flush.
// Answers 0 or the error number.
int CopyIntoPlace(int source_dir, int target_dir, const std::string& name, const struct stat& status,
                  const FileMoveCalls& calls) {
  if (S_ISREG(status.st_mode))
    return CopyFileIntoPlace(source_dir, name.c_str(), target_dir, name.c_str(), true, calls);
  if (!S_ISLNK(status.st_mode)) return EXDEV;  // devices, pipes and sockets are not copied
  std::string link(static_cast<size_t>(status.st_size) + 1, '\0');
  const ssize_t length = readlinkat(source_dir, name.c_str(), link.data(), link.size());
  if (length < 0) return errno;
  if (static_cast<size_t>(length) >= link.size()) return EAGAIN;  // the link changed meanwhile
  link.resize(static_cast<size_t>(length));
  const std::string temporary = TemporaryName(name);
  if (symlinkat(link.c_str(), target_dir, temporary.c_str()) != 0) return errno;
  if (renameat(target_dir, temporary.c_str(), target_dir, name.c_str()) != 0) {
    const int error = errno;
    unlinkat(target_dir, temporary.c_str(), 0);
    return error;
  }
  return 0;
}

bool MoveEntry(int source_dir, int target_dir, const std::string& name, const struct stat& status,
               PendingMoves& pending, TreeMove& move) {
  if (renameat(source_dir, name.c_str(), target_dir, name.c_str()) == 0) {
    pending.target_changed = true;
    return true;
  }
  if (errno != EXDEV) return move.Failed();
  if (const int error = CopyIntoPlace(source_dir, target_dir, name, status, move.calls); error != 0) {
    return move.Failed(error);
  }
  pending.target_changed = true;
  pending.copied.push_back(name);
  return true;
}

// One flush of the target folder for all its new entries; only then do the
// copied sources go, and one flush of the source folder records that. A
// failed flush keeps every source: the files are then in both places,
// never in neither.
bool SettleFolder(int source_dir, int target_dir, const PendingMoves& pending, TreeMove& move) {
  if (!pending.target_changed) return true;
  if (move.calls.Fsync(target_dir) != 0) return move.Failed();
  bool removed = true;
  for (const std::string& name : pending.copied) {
    if (move.calls.Unlink(source_dir, name.c_str()) != 0) removed = move.Failed();
  }
  if (!pending.copied.empty()) (void)move.calls.Fsync(source_dir);  // a failed flush of the old folder loses nothing
  return removed;
}

bool MoveContents(int source_dir, int target_dir, TreeMove& move) {
  std::vector<std::string> names;
  if (!ListEntries(source_dir, names)) return move.Failed();
  bool all_moved = true;
  PendingMoves pending;
  for (const std::string& name : names) {
    struct stat status {};
    if (fstatat(source_dir, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      all_moved = move.Failed();
      continue;
    }
    struct stat existing {};
    const bool target_exists = fstatat(target_dir, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (!S_ISDIR(status.st_mode)) {
      if (target_exists && S_ISDIR(existing.st_mode)) {
        all_moved = move.Failed(EISDIR);
      } else if (!MoveEntry(source_dir, target_dir, name, status, pending, move)) {
        all_moved = false;
      }
      continue;
    }
    if (target_exists && !S_ISDIR(existing.st_mode)) {
      all_moved = move.Failed(ENOTDIR);
      continue;
    }
    if (!target_exists) {
      // The new folder reaches the disk before anything below it loses its
      // source.
      if (mkdirat(target_dir, name.c_str(), status.st_mode & 07777) != 0 || move.calls.Fsync(target_dir) != 0) {
        all_moved = move.Failed();
        continue;
      }
    }
    FileDescriptor source_sub(openat(source_dir, name.c_str(), kDirectoryFlags));
    if (!source_sub.valid()) {
      all_moved = move.Failed();
      continue;
    }
    FileDescriptor target_sub(openat(target_dir, name.c_str(), kDirectoryFlags));
    if (!target_sub.valid()) {
      all_moved = move.Failed();
      continue;
    }
    if (!MoveContents(source_sub.get(), target_sub.get(), move)) {
      all_moved = false;
    } else if (unlinkat(source_dir, name.c_str(), AT_REMOVEDIR) != 0) {
      all_moved = move.Failed();
    }
  }
  return SettleFolder(source_dir, target_dir, pending, move) && all_moved;
}

}  // namespace

bool MoveDirectoryTree(std::u16string_view source, std::u16string_view target, const FileMoveCalls& calls) {
  int first_error = 0;
  return MoveDirectoryTree(source, target, first_error, calls);
}

bool MoveDirectoryTree(std::u16string_view source, std::u16string_view target, int& first_error,
                       const FileMoveCalls& calls) {
  TreeMove move{calls};
  FileDescriptor source_dir(open(NativePath(source).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  bool moved = source_dir.valid() || move.Failed();
  FileDescriptor target_dir(moved ? open(NativePath(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
  moved = moved && (target_dir.valid() || move.Failed());
  moved = moved && MoveContents(source_dir.get(), target_dir.get(), move);
  first_error = moved ? 0 : move.first_error;
  return moved;
}

}  // namespace NSquemot

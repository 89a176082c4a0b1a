/*
 * Empties a directory by walking it through open descriptors: each entry is examined, opened and
 * removed relative to the descriptor of its parent, not by a rebuilt path. DeleteInDirectory calls
 * itself for subdirectories, and each level reports upwards whether it was emptied, which decides
 * if the parent may remove it. A failure is remembered in the result, but the walk goes on with
 * the remaining entries.
 */
#include "server_core/files/delete_directory_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "foundation/text/utf.h"

namespace vantorel {
namespace {

// O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, also if a
// directory was swapped for a link after it was examined.
constexpr int kDirectoryOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

uint64_t FileTimeOf(const struct stat& status) {
  // One second is 10,000,000 ticks and one tick is 100 ns, so 1 s and 500 ns after 1970 adds
  // 10,000,005 to the offset.
  return kFileTimeUnixEpoch + static_cast<uint64_t>(status.st_mtim.tv_sec) * 10000000ULL +
         static_cast<uint64_t>(status.st_mtim.tv_nsec) / 100;
}

// Owns a directory stream (and the descriptor it was opened on).
class DirectoryListing {
 public:
  explicit DirectoryListing(int fd) : stream_(fdopendir(fd)) {
    // fdopendir takes the descriptor over only when it succeeds; otherwise it has to be closed
    // here.
    if (stream_ == nullptr) close(fd);
  }
  DirectoryListing(const DirectoryListing&) = delete;
  DirectoryListing& operator=(const DirectoryListing&) = delete;
  ~DirectoryListing() {
    if (stream_ != nullptr) closedir(stream_);
  }
  DIR* stream() const { return stream_; }

 private:
  DIR* stream_;
};

struct TreeRules {
  bool recurse;
  bool remove_emptied;
  std::optional<uint64_t> cut_off;
};

// Works through the directory open on `fd` (taken over).
bool DeleteInDirectory(int fd, const TreeRules& rules, bool& emptied) {
  DirectoryListing listing(fd);
  if (listing.stream() == nullptr) return false;
  // Still belongs to the stream, so it must not be closed separately.
  const int dir_fd = dirfd(listing.stream());
  emptied = true;
  bool result = true;
  while (const dirent* entry = readdir(listing.stream())) {
    const char* name = entry->d_name;
    struct stat status {};
    // Examines a link itself and not its target, so a link to a directory goes to the file branch
    // below.
    if (fstatat(dir_fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // went away meanwhile
      result = false;
      emptied = false;
      continue;
    }
    if (S_ISDIR(status.st_mode)) {
      // The dot test also catches "." and "..", without which the descent would never end.
      if (name[0] == '.' || !rules.recurse) continue;
      const int child_fd = openat(dir_fd, name, kDirectoryOpenFlags);
      // Stays false when the child cannot be opened or listed, so such a directory is not removed.
      bool child_emptied = false;
      if (child_fd < 0 || !DeleteInDirectory(child_fd, rules, child_emptied)) result = false;
      if (child_emptied && rules.remove_emptied) {
        // AT_REMOVEDIR removes only an empty directory, so an entry created in the child meanwhile
        // makes this fail instead of being lost.
        if (unlinkat(dir_fd, name, AT_REMOVEDIR) != 0) {
          result = false;
          emptied = false;
        }
      } else {
        emptied = false;
      }
      continue;
    }
    // Files, symbolic links and every other kind of entry.
    if (!rules.cut_off.has_value() || FileTimeOf(status) < *rules.cut_off) {
      if (unlinkat(dir_fd, name, 0) != 0) result = false;
    } else {
      // A file dated exactly at the cut-off or later is kept, so the directory holding it must be
      // kept too.
      emptied = false;
    }
  }
  return result;
}

}  // namespace

bool DeleteDirectoryTree(std::u16string_view directory, bool recurse, bool remove_emptied,
                         std::optional<uint64_t> cut_off, bool* emptied) {
  const std::string path = NSquemot::ToUtf8(directory);
  const int fd = open(path.c_str(), kDirectoryOpenFlags);
  if (fd < 0) return errno == ENOENT;  // nothing to delete; any other failure is one
  bool all_emptied = false;
  const bool result = DeleteInDirectory(fd, TreeRules{recurse, remove_emptied, cut_off}, all_emptied);
  if (emptied != nullptr) *emptied = all_emptied;
  return result;
}

}  // namespace vantorel

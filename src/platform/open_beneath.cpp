/*
 * Turns an untrusted relative path into a descriptor, a new folder or a list of names without
 * leaving a given root descriptor. The text is checked and split first, then rebuilt with "/" and
 * given to openat2; ENOSYS or EPERM from that call sends the same rebuilt path to WalkBeneath.
 * Making a folder goes through OpenParentBeneath, and listing through OpenBeneath. Failures travel
 * in errno, so it is saved wherever a close comes between the failing call and the return.
 */
#include "platform/open_beneath.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <deque>

namespace NSquemot {

namespace {

// As many links as the kernel follows in one path.
constexpr int kBeneathLinkLimit = 40;

bool IsBeneathSeparator(char c) { return c == '/' || c == '\\'; }

// The components of a checked path, "." and empty ones left out.
std::vector<std::string_view> SplitBeneathPath(std::string_view relative) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Runs one step past the end so that the last component is added too: "a\./b" gives "a" and "b".
  // The parts are views into `relative`, which must outlive them.
  for (std::size_t i = 0; i <= relative.size(); ++i) {
    if (i < relative.size() && !IsBeneathSeparator(relative[i])) continue;
    const std::string_view part = relative.substr(start, i - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = i + 1;
  }
  return parts;
}

// Joins the first `count` parts, so a caller can leave off the final one. No parts give ".", the
// root itself, since the kernel refuses an empty path.
std::string JoinBeneathParts(const std::vector<std::string_view>& parts, std::size_t count) {
  std::string joined;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) joined += '/';
    joined += parts[i];
  }
  return joined.empty() ? std::string(".") : joined;
}

int FlagsForBeneathOpen(BeneathOpen mode) {
  switch (mode) {
    case BeneathOpen::kRead:
      // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and O_NOCTTY keeps a
      // terminal from becoming the controlling one.
      return O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    case BeneathOpen::kCreateExclusive:
      return O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY;
    case BeneathOpen::kFolder:
      return O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    case BeneathOpen::kPath:
      return O_PATH | O_DIRECTORY | O_CLOEXEC;
  }
  return O_RDONLY | O_CLOEXEC;
}

// Closes the folders a walk opened, keeping errno.
class BeneathFolderStack {
 public:
  // The root is borrowed: Current may answer it, but neither Pop nor the destructor closes it.
  explicit BeneathFolderStack(int root) : root_(root) {}
  ~BeneathFolderStack() {
    const int saved = errno;
    for (const int fd : folders_) ::close(fd);
    errno = saved;
  }
  BeneathFolderStack(const BeneathFolderStack&) = delete;
  BeneathFolderStack& operator=(const BeneathFolderStack&) = delete;

  int Current() const { return folders_.empty() ? root_ : folders_.back(); }
  void Push(int fd) { folders_.push_back(fd); }
  // False when the walk stands at the root: ".." would leave it.
  [[nodiscard]] bool Pop() {
    if (folders_.empty()) return false;
    ::close(folders_.back());
    folders_.pop_back();
    return true;
  }

 private:
  int root_;
  std::vector<int> folders_;
};

int FailBeneath(int error) {
  errno = error;
  return -1;
}

// The walk for kernels that refuse openat2: every component is opened with
// O_NOFOLLOW beneath the folder held before it, a link's text is read and
// walked in its place, and ".." steps back to a folder already held, never
// above the root. `path` has passed CheckBeneathPath.
int WalkBeneath(int root, std::string_view path, BeneathOpen mode, mode_t permissions) {
  // Owned strings, because link texts are added from a buffer that lasts for one round of the
  // loop.
  std::deque<std::string> pending;
  for (const std::string_view part : SplitBeneathPath(path)) pending.emplace_back(part);
  // A trailing separator demands a folder, even when the final name is a link to be followed.
  const bool folder_asked = !path.empty() && IsBeneathSeparator(path.back());
  BeneathFolderStack stack(root);
  int links = 0;
  while (!pending.empty()) {
    const std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == "..") {
      if (!stack.Pop()) return FailBeneath(EXDEV);
      continue;
    }
    const bool last = pending.empty();
    // No probe here: O_EXCL makes the open fail on any existing name, a link included.
    if (last && mode == BeneathOpen::kCreateExclusive) {
      if (folder_asked) return FailBeneath(EISDIR);
      return ::openat(stack.Current(), part.c_str(), FlagsForBeneathOpen(mode) | O_NOFOLLOW, permissions);
    }
    // O_PATH with O_NOFOLLOW opens a link itself, so the type check and the reading of its text
    // concern the same object even if the name is changed meanwhile.
    const int probe = ::openat(stack.Current(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (probe < 0) return -1;
    struct stat status {};
    if (::fstat(probe, &status) != 0) {
      const int saved = errno;
      ::close(probe);
      return FailBeneath(saved);
    }
    if (S_ISLNK(status.st_mode)) {
      std::array<char, 4096> text{};
      const ssize_t length = ::readlinkat(probe, "", text.data(), text.size());
      const int saved = errno;
      ::close(probe);
      if (length < 0) return FailBeneath(saved);
      // Counted over the whole walk, so a link to itself ends with ELOOP at the 41st step.
      if (++links > kBeneathLinkLimit) return FailBeneath(ELOOP);
      const std::string_view target(text.data(), static_cast<std::size_t>(length));
      // A completely filled buffer may hold a cut-off text, which must not be walked.
      if (target.empty() || static_cast<std::size_t>(length) == text.size()) return FailBeneath(ENOENT);
      if (target.front() == '/') return FailBeneath(EXDEV);
      // The link's own components go first; only "/" separates them.
      std::size_t start = target.size();
      // Taken from the back, since each part is put in front: for "../b/c" first "c", then "b",
      // and ".." after the loop, leaving "..", "b", "c" ahead of what was pending.
      for (std::size_t i = target.size(); i-- > 0;) {
        if (target[i] != '/') continue;
        if (start > i + 1) pending.emplace_front(target.substr(i + 1, start - i - 1));
        start = i;
      }
      if (start > 0) pending.emplace_front(target.substr(0, start));
      continue;
    }
    if (!last) {
      if (!S_ISDIR(status.st_mode)) {
        ::close(probe);
        return FailBeneath(ENOTDIR);
      }
      // The stack owns the probe from here on and closes it.
      stack.Push(probe);
      continue;
    }
    if ((folder_asked || mode == BeneathOpen::kFolder || mode == BeneathOpen::kPath) && !S_ISDIR(status.st_mode)) {
      ::close(probe);
      return FailBeneath(ENOTDIR);
    }
    if (mode == BeneathOpen::kPath) return probe;
    ::close(probe);
    // Opened again without following: a link swapped in meanwhile fails.
    return ::openat(stack.Current(), part.c_str(), FlagsForBeneathOpen(mode) | O_NOFOLLOW);
  }
  // The path (or the last link) named a folder already held: the root, or
  // one reached by "..".
  if (mode == BeneathOpen::kCreateExclusive) return FailBeneath(EEXIST);
  // Opens the held folder anew, so the caller gets a descriptor of its own while the stack closes
  // those it holds.
  return ::openat(stack.Current(), ".", FlagsForBeneathOpen(mode));
}

}  // namespace

int BeneathCalls::OpenAt2(int folder, const char* path, open_how* how) const {
  // The size tells the kernel which form of open_how the caller was built with.
  return static_cast<int>(::syscall(SYS_openat2, folder, path, how, sizeof *how));
}

const BeneathCalls& SystemBeneathCalls() {
  static const BeneathCalls calls;
  return calls;
}

int CheckBeneathPath(std::string_view relative) {
  if (relative.find('\0') != std::string_view::npos) return EINVAL;
  if (!relative.empty() && IsBeneathSeparator(relative.front())) return EXDEV;
  // Setting bit 0x20 folds ASCII case: 'C' (0x43) becomes 'c' (0x63). Any name with a letter and
  // then a colon is refused, "a:b" too.
  if (relative.size() >= 2 && relative[1] == ':' && ((relative[0] | 0x20) >= 'a' && (relative[0] | 0x20) <= 'z')) {
    return EXDEV;
  }
  for (const std::string_view part : SplitBeneathPath(relative)) {
    // Refused even where it would stay inside, as in "a/../b"; only a link's text may contain
    // "..".
    if (part == "..") return EXDEV;
  }
  return 0;
}

const char* DescribeBeneathError(int error) {
  switch (error) {
    case EXDEV:
      return "the path leads out of its root folder";
    case EINVAL:
      return "the path is not a relative path";
    case ELOOP:
      return "the path runs through too many symbolic links";
    case ENOENT:
      return "no such file or folder";
    case ENOTDIR:
      return "a component of the path is not a folder";
    case EEXIST:
      return "the file exists already";
    default:
      return "the path cannot be opened";
  }
}

int OpenBeneath(int root, std::string_view relative, BeneathOpen mode, mode_t permissions, const BeneathCalls& calls) {
  if (const int refused = CheckBeneathPath(relative); refused != 0) return FailBeneath(refused);
  const std::vector<std::string_view> parts = SplitBeneathPath(relative);
  if (mode == BeneathOpen::kCreateExclusive && parts.empty()) return FailBeneath(EINVAL);
  std::string path = JoinBeneathParts(parts, parts.size());
  // The split drops a trailing separator, so it is put back to keep the demand for a folder:
  // "a\b\" becomes "a/b/".
  if (!relative.empty() && IsBeneathSeparator(relative.back()) && !parts.empty()) path += '/';
  open_how how{};
  how.flags = static_cast<uint64_t>(FlagsForBeneathOpen(mode));
  // openat2 answers EINVAL for a nonzero mode when nothing is to be created.
  how.mode = mode == BeneathOpen::kCreateExclusive ? permissions : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  int fd = -1;
  // EAGAIN: a rename or mount raced the walk; try again a few times.
  for (int attempt = 0; attempt < 8; ++attempt) {
    fd = calls.OpenAt2(root, path.c_str(), &how);
    if (fd >= 0 || (errno != EINTR && errno != EAGAIN)) break;
  }
  if (fd < 0 && (errno == ENOSYS || errno == EPERM)) return WalkBeneath(root, path, mode, permissions);
  return fd;
}

int OpenParentBeneath(int root, std::string_view relative, std::string& leaf, const BeneathCalls& calls) {
  // Checked here on the full path, because OpenBeneath sees only the parent: for "a/.." it would
  // get "a" and miss the "..".
  if (const int refused = CheckBeneathPath(relative); refused != 0) return FailBeneath(refused);
  const std::vector<std::string_view> parts = SplitBeneathPath(relative);
  if (parts.empty()) return FailBeneath(EINVAL);
  leaf.assign(parts.back());
  // "a/b/c" opens "a/b" and leaves "c"; a single name opens the root itself.
  return OpenBeneath(root, JoinBeneathParts(parts, parts.size() - 1), BeneathOpen::kPath, 0, calls);
}

int MakeFolderBeneath(int root, std::string_view relative, mode_t permissions, const BeneathCalls& calls) {
  std::string leaf;
  const int parent = OpenParentBeneath(root, relative, leaf, calls);
  if (parent < 0) return errno;
  const int made = ::mkdirat(parent, leaf.c_str(), permissions);
  const int error = made == 0 ? 0 : errno;
  ::close(parent);
  return error;
}

int ListBeneath(int root, std::string_view relative, std::vector<std::string>& names, const BeneathCalls& calls) {
  const int fd = OpenBeneath(root, relative, BeneathOpen::kFolder, 0, calls);
  if (fd < 0) return errno;
  // On success the stream owns the descriptor and closedir closes it; on failure it is still ours
  // to close.
  DIR* folder = ::fdopendir(fd);
  if (folder == nullptr) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  names.clear();
  // readdir answers null both at the end and on an error; only errno tells them apart. After an
  // error `names` holds what was read so far.
  errno = 0;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int error = errno;
  ::closedir(folder);
  return error;
}

// The root's own path is resolved in the ordinary way, links included; the confinement begins
// beneath it.
int OpenFolder(const std::string& root) { return ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }

int OpenBeneath(int folder, const char* relative) {
  return OpenBeneath(folder, std::string_view(relative), BeneathOpen::kRead);
}

int OpenBeneath(const std::string& root, const char* relative) {
  const int folder = OpenFolder(root);
  if (folder < 0) return -1;
  const int fd = OpenBeneath(folder, relative);
  // The root descriptor is needed only for the open; closing it must not change the errno the
  // caller reads.
  const int saved = errno;
  ::close(folder);
  errno = saved;
  return fd;
}

}  // namespace NSquemot

#pragma once
// Opens, creates, makes and lists a relative path beneath a root folder held
// as a descriptor, so that a path from a request, a job, a setting or a
// database row never reaches outside its root:
// - "/" and "\" both separate components;
// - an absolute path, a drive letter ("C:"), a NUL and any ".." component are
//   refused before anything is opened;
// - a symbolic link that stays inside the root is followed, one that leads
//   out of it (or any absolute link) is refused, and "magic" links of /proc
//   are never followed.
// The kernel resolves the path with openat2(RESOLVE_BENEATH); where it refuses
// that call (ENOSYS on an old kernel, EPERM from a container's system-call
// filter) the path is walked component by component with O_NOFOLLOW, holding
// a descriptor of every folder on the way, which gives the same answers.
// Errors are error numbers: EXDEV for a path or link leading out of the root,
// EINVAL for a path that is not a relative path (a NUL, an empty name),
// ELOOP for too many links, and the system's own otherwise.
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

struct open_how;

namespace NSquemot {

// The system call that tests replace to force the component walk.
class BeneathCalls {
 public:
  virtual ~BeneathCalls() = default;
  // openat2(2): a descriptor, or -1 with errno set.
  [[nodiscard]] virtual int OpenAt2(int folder, const char* path, open_how* how) const;
};

// The call as the system makes it.
const BeneathCalls& SystemBeneathCalls();

// What an open beneath a root makes of the final component.
enum class BeneathOpen {
  kRead,             // an existing file or folder, read-only, non-blocking
  kCreateExclusive,  // a new file, write-only; EEXIST when the name exists
  kFolder,           // an existing folder, for reading its entries
  kPath,             // an existing folder as an O_PATH descriptor
};

// 0 when `relative` may be resolved beneath a root, else the error number
// (EXDEV for an absolute path, a drive letter or a ".." component; EINVAL for
// a NUL). An empty path and "." name the root itself.
[[nodiscard]] int CheckBeneathPath(std::string_view relative);

// A short English text for an error number these calls answer.
const char* DescribeBeneathError(int error);

// The descriptor of `relative` (UTF-8) opened beneath the folder descriptor
// `root` as `mode` asks, or -1 with errno set. `permissions` apply to a
// created file.
[[nodiscard]] int OpenBeneath(int root, std::string_view relative, BeneathOpen mode, mode_t permissions = 0600,
                              const BeneathCalls& calls = SystemBeneathCalls());
// The folder that holds the final component of `relative`, as an O_PATH
// descriptor, with that component in `leaf`; or -1 with errno set. The leaf is
// a plain name (never empty, "." or ".."), not resolved: callers use it with
// the *at calls that do not follow links (mkdirat, unlinkat, renameat2,
// openat with O_NOFOLLOW or O_EXCL).
[[nodiscard]] int OpenParentBeneath(int root, std::string_view relative, std::string& leaf,
                                    const BeneathCalls& calls = SystemBeneathCalls());
// Makes the folder `relative` beneath `root`: 0 or the error number.
[[nodiscard]] int MakeFolderBeneath(int root, std::string_view relative, mode_t permissions = 0750,
                                    const BeneathCalls& calls = SystemBeneathCalls());
// The names in the folder `relative` beneath `root` (without "." and ".."),
// unsorted: 0 or the error number.
[[nodiscard]] int ListBeneath(int root, std::string_view relative, std::vector<std::string>& names,
                              const BeneathCalls& calls = SystemBeneathCalls());

// The descriptor of `relative` opened read-only beneath the folder `root`
// (both UTF-8), or -1 with errno set.
int OpenBeneath(const std::string& root, const char* relative);
// The same beneath an open folder (a descriptor opened with O_PATH or for
// reading), which stays open.
int OpenBeneath(int folder, const char* relative);
// A descriptor of the folder `root` to open beneath, or -1.
int OpenFolder(const std::string& root);

}  // namespace NSquemot

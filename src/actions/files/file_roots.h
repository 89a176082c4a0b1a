#pragma once
// Where a path that a request names for saving or loading a file lies: a root
// folder (a virtual directory's folder, `savefiledir` or `loadfiledir`) and a
// path beneath it, which the caller opens beneath the root's descriptor
// (platform/open_beneath.h), never as a joined text.
//
// The rules, for both separators alike:
// - a virtual directory takes a path that begins with its prefix (case
//   ignored) followed by the end or a separator, when the path holds a
//   separator; it admits it when it carries the flag of the use (save-file or
//   load-file) and either maps users (any known caller) or the caller holds
//   the public right of the use (r_pubsaves, __r_publoads__) or r_admin. The
//   first admitting directory wins; one that takes the path without admitting
//   it leaves the request refused unless a later one admits it;
// - a user-mapped directory puts the caller's login name between its folder
//   and the rest of the path; a login name that is not one plain component
//   (empty, a separator, a NUL, "." or "..") refuses the path;
// - a path no directory admits lies beneath `savefiledir` (saving) or
//   `loadfiledir` (loading), the setting and the path joined by one separator;
//   an unset setting refuses it;
// - a saved path holding ".." anywhere is refused, and so is a loaded path
//   through a virtual directory; a loaded path beneath `loadfiledir` may use
//   ".." segments as long as it never climbs above its start (a segment
//   beginning with ".." counts as one level up);
// - an absolute path, a drive letter and a NUL are refused, and nothing whose
//   name the web server would run as a script page (".vnp", anywhere in the
//   path, case ignored) is ever written.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

class UserEntry;

// One virtual directory as the file actions weigh it.
struct FileRootDirectory {
  std::u16string_view prefix;  // as the table holds it, without a trailing "/"; matched without regard to case
  std::u16string_view folder;  // the mapped-to folder; empty when it has none
  bool user_map = false;
  bool save_file = false;
  bool load_file = false;
};

// The web site's virtual directories, reached through the instance.
class FileRootDirectories {
 public:
  // Visits the directories in table order under the table's read lock until
  // `visit` answers true.
  virtual void VisitFileRoots(const std::function<bool(const FileRootDirectory&)>& visit) const = 0;

 protected:
  ~FileRootDirectories() = default;
};

// What the rules need of the caller.
struct FilePathCaller {
  bool known = false;  // the request has a user entry
  std::u16string_view login_name;
  bool admin = false;
  bool may_save_public = false;  // r_pubsaves
  bool may_load_public = false;  // __r_publoads__ (false where the users lack it)
};

// The caller's view of `caller`; an unknown caller without one.
FilePathCaller FilePathCallerOf(const UserEntry* caller);

// The roots of one instance.
struct FileRoots {
  std::optional<std::u16string_view> save_file_dir;
  std::optional<std::u16string_view> load_file_dir;
  const FileRootDirectories* directories = nullptr;  // none without a web site
};

enum class FileRootUse : uint8_t { kSave, kLoad };

enum class FilePathVerdict : uint8_t {
  kResolved,
  kNoPath,   // nothing was named
  kRefused,  // not admitted
};

struct ResolvedFilePath {
  std::string root;      // the root folder (UTF-8)
  std::string relative;  // beneath it, "/"-separated, without "." or ".."; empty names the root
  bool virtual_directory = false;
};

// Resolves `requested` for `use` by the rules above.
[[nodiscard]] FilePathVerdict ResolveFilePath(std::u16string_view requested, FileRootUse use, const FileRoots& roots,
                                              const FilePathCaller& caller, ResolvedFilePath& resolved);

// Whether the web server would run `path` as a script page.
bool NamesScriptPage(std::u16string_view path);

}  // namespace vantorel

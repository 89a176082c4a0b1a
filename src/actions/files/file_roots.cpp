/*
 * Turns a requested path into a root folder and a path beneath it, or into a verdict that says why
 * not. ResolveFilePath first asks the virtual directories; when none takes the path, it falls to
 * the folder setting of the use. AppendSegments then rebuilds the rest segment by segment, and the
 * UTF-8 result is checked once more before it is handed out. On a verdict other than kResolved the
 * root and relative texts are empty.
 */
#include "actions/files/file_roots.h"

#include <QChar>
#include <algorithm>

#include "foundation/text/utf.h"
#include "platform/open_beneath.h"
#include "users/user_entry.h"

namespace vantorel {
namespace {

bool IsSeparator(char16_t unit) { return unit == u'/' || unit == u'\\'; }

// Folds a single UTF-16 unit, so folding does not change a text's length and prefixes can be
// compared by position.
char16_t Lower(char16_t unit) { return QChar(unit).toLower().unicode(); }

bool StartsNoCase(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(text[i]) != Lower(prefix[i])) return false;
  }
  return true;
}

// Meant for a login name that becomes a folder: "eva" passes, while "a/b" or ".." would lead to a
// different folder.
bool IsPlainComponent(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  for (const char16_t unit : name) {
    if (unit == u'\0' || IsSeparator(unit)) return false;
  }
  return true;
}

// Appends the segments of `path` to `out` with "/" between them, leaving out
// empty and "." segments (neither goes anywhere). With `climb` a segment
// beginning with ".." counts as a level up and may not take the path above
// its start; ".." itself removes the segment before it, while a longer name
// stays as the entry it names. Without `climb` any ".." refuses the path.
bool AppendSegments(std::u16string_view path, bool climb, std::u16string& out) {
  // `out` may already hold the login name; what stands before `start` is kept whatever the
  // segments do.
  const std::size_t start = out.size();
  int64_t depth = 0;
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t end = begin;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    const std::u16string_view segment = path.substr(begin, end - begin);
    // Stepping over the separator also ends the loop, since `begin` is path.size() + 1 after the
    // last segment. A trailing separator only yields one more empty segment.
    begin = end + 1;
    if (segment.empty() || segment == u".") continue;
    if (segment.starts_with(u"..")) {
      // With `climb`, "a/b/../c" runs through the depths 1, 2, 1, 2 and gives "a/c", while
      // "a/../../b" reaches -1 at its second ".." and is refused. A name such as "..x" lowers the
      // depth but is still appended.
      if (!climb || --depth < 0) return false;
      if (segment == u"..") {
        // The cut takes the separator along with the segment; a first segment has none before it,
        // so the text goes back to `start`.
        const std::size_t slash = out.rfind(u'/');
        out.resize(slash == std::u16string::npos || slash < start ? start : slash);
        continue;
      }
    } else {
      ++depth;
    }
    if (!out.empty()) out += u'/';
    out += segment;
  }
  return true;
}

bool HasDotDot(std::u16string_view path) { return path.find(u"..") != std::u16string_view::npos; }

}  // namespace

// The login name is held as a view, so the result must not be used longer than that text lives.
FilePathCaller FilePathCallerOf(const UserEntry* caller) {
  FilePathCaller view;
  if (caller == nullptr) return view;
  view.known = true;
  view.login_name = caller->login_name();
  view.admin = caller->HasRight(kRightAdmin);
  view.may_save_public = caller->HasRight(kRightPublicSaves);
  view.may_load_public = caller->HasRight(kRightPublicLoads);
  return view;
}

bool NamesScriptPage(std::u16string_view path) {
  static constexpr std::u16string_view kScript = u".vnp";
  // Written as a sum because path.size() minus four would wrap round for a path shorter than four
  // units.
  for (std::size_t i = 0; i + kScript.size() <= path.size(); ++i) {
    if (StartsNoCase(path.substr(i), kScript)) return true;
  }
  return false;
}

FilePathVerdict ResolveFilePath(std::u16string_view requested, FileRootUse use, const FileRoots& roots,
                                const FilePathCaller& caller, ResolvedFilePath& resolved) {
  resolved = ResolvedFilePath();
  const bool saving = use == FileRootUse::kSave;
  // An empty path passes only for loading with `loadfiledir` given, where it stands for that
  // folder itself.
  if (requested.empty() && (saving || !roots.load_file_dir)) return FilePathVerdict::kNoPath;
  if (saving && NamesScriptPage(requested)) return FilePathVerdict::kRefused;

  bool refused = false;
  bool admitted = false;
  std::u16string folder;
  std::u16string relative;
  std::size_t prefix_length = 0;
  // A bare name is not compared with the prefixes: "docs" goes straight to the setting.
  const bool has_separator = std::any_of(requested.begin(), requested.end(), IsSeparator);
  if (roots.directories != nullptr && has_separator) {
    roots.directories->VisitFileRoots([&](const FileRootDirectory& directory) {
      const std::size_t length = directory.prefix.size();
      if (!StartsNoCase(requested, directory.prefix)) return false;
      // The prefix has to end where a segment ends: "/docs" takes "/docs/a" but not "/docsold/a".
      if (requested.size() != length && !IsSeparator(requested[length])) return false;
      const bool flag = saving ? directory.save_file : directory.load_file;
      const bool right = caller.admin || (saving ? caller.may_save_public : caller.may_load_public);
      if (!flag || !(directory.user_map ? caller.known : right) || directory.folder.empty()) {
        // Only noted here, because a later directory may still admit the path. If none does, the
        // note keeps the path from falling back to the setting.
        refused = true;
        return false;
      }
      admitted = true;
      // Copied while the table is held: the views end with the visit.
      folder = directory.folder;
      prefix_length = length;
      if (directory.user_map) {
        if (!IsPlainComponent(caller.login_name)) {
          // The visit still ends here, so no later directory can admit the path.
          admitted = false;
          refused = true;
        }
        relative = caller.login_name;
      }
      return true;
    });
  }
  std::u16string_view rest = requested;
  bool climb = false;
  if (admitted) {
    if (HasDotDot(requested)) return FilePathVerdict::kRefused;
    // The rest begins with the separator after the prefix or is empty. For the prefix "/docs",
    // "/docs/a" leaves "/a", whose empty first segment is dropped, giving "a", or "eva/a" in a
    // user-mapped directory.
    rest = requested.substr(prefix_length);
    resolved.virtual_directory = true;
  } else {
    const std::optional<std::u16string_view>& setting = saving ? roots.save_file_dir : roots.load_file_dir;
    if (refused || !setting || setting->empty()) return FilePathVerdict::kRefused;
    if (saving && HasDotDot(requested)) return FilePathVerdict::kRefused;
    folder = *setting;
    climb = !saving;
  }
  // Both separators lead a path absolute; beneath a root it never is.
  if (!rest.empty() && IsSeparator(rest.front()) && !admitted) return FilePathVerdict::kRefused;
  if (!AppendSegments(rest, climb, relative)) return FilePathVerdict::kRefused;
  // The root and the path are joined by one separator, however the root's
  // setting ends.
  std::replace(folder.begin(), folder.end(), u'\\', u'/');
  while (folder.size() > 1 && folder.back() == u'/') folder.pop_back();
  resolved.root = NSquemot::ToUtf8(folder);
  resolved.relative = NSquemot::ToUtf8(relative);
  // System calls read a path up to its first NUL, so a root holding one would name another folder.
  if (NSquemot::CheckBeneathPath(resolved.relative) != 0 || resolved.root.find('\0') != std::string::npos) {
    resolved = ResolvedFilePath();
    return FilePathVerdict::kRefused;
  }
  return FilePathVerdict::kResolved;
}

}  // namespace vantorel

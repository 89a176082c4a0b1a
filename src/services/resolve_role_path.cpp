#include "services/resolve_role_path.h"

#include <QString>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/identity/request_context.h"
#include "foundation/log/general_log.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

constexpr std::u16string_view kRolesPrefix = u"/roles/";

bool IsRoleSeparator(char16_t unit) { return unit == u'/' || unit == u'\\'; }

// The role list a role segment names, or empty when it names none.
QString RoleListOf(std::u16string_view segment) {
  if (segment.size() >= 2 && segment.front() == u'[' && segment.back() == u']') {
    segment = segment.substr(1, segment.size() - 2);
    return QString::fromUtf16(segment.data(), static_cast<int>(segment.size()));
  }
  if (segment.size() == 8 && (segment[0] == u'R' || segment[0] == u'r')) {
    for (const char16_t unit : segment.substr(1)) {
      if (unit < u'0' || unit > u'9') return {};
    }
    return QString::number(QString::fromUtf16(segment.data() + 1, 7).toUInt());
  }
  return {};
}

// Folds "." and ".." segments of the part after the root; false when a ".."
// climbs above it.
bool FoldSegments(std::u16string_view rest, std::u16string& folded) {
  std::vector<std::u16string_view> segments;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= rest.size(); ++i) {
    if (i < rest.size() && !IsRoleSeparator(rest[i])) continue;
    const std::u16string_view segment = rest.substr(start, i - start);
    start = i + 1;
    if (segment.empty() || segment == u".") continue;
    if (segment == u"..") {
      if (segments.empty()) return false;
      segments.pop_back();
      continue;
    }
    segments.push_back(segment);
  }
  folded.clear();
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) folded += u'/';
    folded += segments[i];
  }
  return true;
}

// Whether the existing part of `path` resolves below `root`; a path that
// does not exist yet stays as folded.
bool StaysBelowRoot(const std::string& root, const std::string& path) {
  char resolved_root[PATH_MAX];
  char resolved[PATH_MAX];
  if (realpath(root.c_str(), resolved_root) == nullptr) return false;
  if (realpath(path.c_str(), resolved) == nullptr) return true;
  const std::size_t length = std::strlen(resolved_root);
  return std::strncmp(resolved, resolved_root, length) == 0 &&
         (resolved[length] == '/' || resolved[length] == '\0' || (length > 0 && resolved_root[length - 1] == '/'));
}

}  // namespace

bool ResolveRolePath(const NSquemot::RequestContext& caller, std::u16string_view web_root, std::u16string_view name,
                     std::u16string& path) {
  path.clear();
  if (web_root.empty()) return false;
  // The role choice applies to the folded path, so that no other spelling
  // of a role folder ("roles/…" without the slash, "/roles/./…", "\\roles\\…",
  // a ".." back into it) reaches a role's folder without it.
  std::u16string folded;
  if (!FoldSegments(name, folded) || folded.empty()) return false;
  constexpr std::u16string_view kRolesFolder = kRolesPrefix.substr(1);
  if (folded.starts_with(kRolesFolder)) {
    const std::size_t start = kRolesFolder.size();
    const std::size_t end = folded.find(u'/', start);
    if (end != std::u16string::npos) {
      const QString roles = RoleListOf(std::u16string_view(folded).substr(start, end - start));
      if (!roles.isEmpty()) {
        char folder[16];
        std::snprintf(folder, sizeof(folder), "R%.7hu", caller.SelectRole(roles));
        folded.replace(start, end - start, NSquemot::ToUtf16(folder));
      }
    }
  }
  std::u16string joined(web_root);
  if (!IsRoleSeparator(joined.back())) joined += u'/';
  joined += folded;
  if (!StaysBelowRoot(NSquemot::ToUtf8(web_root), NSquemot::ToUtf8(joined))) return false;
  path = std::move(joined);
  return true;
}

namespace {

// The role text of the segment at 7 of "/roles/<segment>/...", or empty.
QString RoleTextOf(std::u16string_view relative, std::size_t& end) {
  if (relative.size() <= 6 || !relative.starts_with(kRolesPrefix)) return {};
  end = relative.find(u'/', 7);
  if (end == std::u16string_view::npos || end == 0) return {};
  const std::u16string_view segment = relative.substr(7, end - 7);
  if (!segment.empty() && segment.front() == u'[') {
    if (segment.size() < 2) return {};
    const std::u16string_view list = segment.substr(1, segment.size() - 2);
    return QString::fromUtf16(list.data(), static_cast<int>(list.size()));
  }
  if (end != 15 || (segment[0] != u'R' && segment[0] != u'r')) return {};
  for (const char16_t unit : segment.substr(1)) {
    if (unit < u'0' || unit > u'9') return {};
  }
  // The role list names numbers without leading zeros.
  const std::u16string_view digits = segment.substr(1);
  return QString::number(QString::fromUtf16(digits.data(), static_cast<int>(digits.size())).toUInt());
}

// Removes every ".." with the segment before it and drops "." and empty
// segments; false when a ".." has none before it.
bool CollapseParents(std::u16string_view working, std::u16string& out) {
  if (!FoldSegments(working, out)) return false;
  if (!out.empty() && !working.empty() && IsRoleSeparator(working.front())) out.insert(out.begin(), u'/');
  return true;
}

void LogPath(NSquemot::GeneralLog* log, uint32_t id, std::u16string_view path) {
  if (log != nullptr) (void)log->LogText(id, NSquemot::ToUtf8(path).c_str());
}

}  // namespace

bool ResolveRolePath(std::u16string_view base, std::u16string_view folder, std::u16string_view relative,
                     std::u16string& path, NSquemot::GeneralLog* log, const NSquemot::RequestContext* caller) {
  path.clear();
  std::u16string working(folder);
  working += relative;
  std::size_t end = 0;
  if (caller != nullptr) {
    const QString roles = RoleTextOf(relative, end);
    if (!roles.isNull() && end > 7) {
      char role_folder[16];
      std::snprintf(role_folder, sizeof(role_folder), "R%.7hu", caller->SelectRole(roles));
      working.replace(folder.size() + 7, end - 7, NSquemot::ToUtf16(role_folder));
    }
  }
  std::u16string resolved;
  if (!CollapseParents(working, resolved)) {
    LogPath(log, kMsgPathClimbsAboveRoot, working);
    return false;
  }
  std::u16string root;
  if (!CollapseParents(base, root) || root.empty()) {
    LogPath(log, kMsgPathOutsideBase, resolved);
    return false;
  }
  const bool inside = resolved.starts_with(root) && (resolved.size() == root.size() || resolved[root.size()] == u'/');
  if (!inside || !StaysBelowRoot(NSquemot::ToUtf8(root), NSquemot::ToUtf8(resolved))) {
    LogPath(log, kMsgPathOutsideBase, resolved);
    return false;
  }
  path = std::move(resolved);
  return true;
}

}  // namespace vantorel

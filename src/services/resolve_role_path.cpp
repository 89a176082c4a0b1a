#include "services/resolve_role_path.h"

#include <QString>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/identity/request_context.h"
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

}  // namespace vantorel

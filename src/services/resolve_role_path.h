#pragma once
// The file of a stylesheet named relative to the web root, as the transform
// action names it: a name "/roles/<role>/<rest>" addresses the role folder
// the caller's role choice picks from <role> ("[1,3]": the listed role
// numbers; "R" or "r" and seven digits: that role).
#include <string>
#include <string_view>

namespace NSquemot {
class RequestContext;
}  // namespace NSquemot

namespace vantorel {

// Joins `web_root` and `name` into `path`, with the role folder chosen for
// `caller` and "." and ".." segments folded (both separators count). False,
// with `path` empty, when there is no web root, or the path would leave the
// web root (also through a symbolic link).
[[nodiscard]] bool ResolveRolePath(const NSquemot::RequestContext& caller, std::u16string_view web_root,
                                   std::u16string_view name, std::u16string& path);

}  // namespace vantorel

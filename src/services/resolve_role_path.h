#pragma once
// The file of a stylesheet named relative to the web root, as the transform
// action names it: a name "/roles/<role>/<rest>" addresses the role folder
// the caller's role choice picks from <role> ("[1,3]": the listed role
// numbers; "R" or "r" and seven digits: that role).
#include <cstdint>
#include <string>
#include <string_view>

namespace NSquemot {
class GeneralLog;
class RequestContext;
}  // namespace NSquemot

namespace vantorel {

// A ".." segment has no segment before it (the working path, UTF-8).
inline constexpr uint32_t kMsgPathClimbsAboveRoot = 1110018;
// The resolved path lies outside its base directory (the path).
inline constexpr uint32_t kMsgPathOutsideBase = 1110019;

// `folder` followed by `relative` into `path`, ".." segments folded (both
// separators count), the role folder of "/roles/<role>/..." chosen for
// `caller` when one is given. False, logged to `log` when given and with
// `path` empty, when a ".." has nothing to fold or the result leaves `base`
// (also through a symbolic link).
[[nodiscard]] bool ResolveRolePath(std::u16string_view base, std::u16string_view folder, std::u16string_view relative,
                                   std::u16string& path, NSquemot::GeneralLog* log,
                                   const NSquemot::RequestContext* caller);

// Joins `web_root` and `name` into `path`, with the role folder chosen for
// `caller` and "." and ".." segments folded (both separators count). False,
// with `path` empty, when there is no web root, or the path would leave the
// web root (also through a symbolic link).
[[nodiscard]] bool ResolveRolePath(const NSquemot::RequestContext& caller, std::u16string_view web_root,
                                   std::u16string_view name, std::u16string& path);

}  // namespace vantorel

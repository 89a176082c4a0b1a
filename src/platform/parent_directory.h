#pragma once
#include <string>

namespace NSquemot {

// The folder that holds `path`: the part before its last slash, "/" for a
// name at the root, "." for a bare name.
inline std::string ParentDirectory(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace NSquemot

#pragma once
// Creates every directory along a path. Both "/" and "\" separate.
#include <string_view>

namespace NSquemot {

// True when every directory along the path exists afterwards. A path without
// a separator is taken as it is (nothing is created). The root is skipped: the
// server and share of a UNC path, a drive, a leading separator, or for a
// relative path its first component.
[[nodiscard]] bool CreateDirectoryPath(std::u16string_view path);

}  // namespace NSquemot

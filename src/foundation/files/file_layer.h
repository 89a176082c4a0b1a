#pragma once
// The file layer's UTF-16 entry points: the server keeps paths as UTF-16 and
// hands them to the system as UTF-8 at the call. Relative paths are resolved
// beneath a root folder descriptor (platform/open_beneath.h: both separators,
// no absolute path, drive letter, NUL or "..", no link leading out); moves
// take full paths (platform/file_moves.h). A path holding a lone surrogate is
// refused with EINVAL, since its replaced form would name another file.
// Results are error numbers (0: done), or a descriptor / -1 with errno set.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/open_beneath.h"

namespace NSquemot {

// The UTF-8 form of `path`: 0, or EINVAL for a lone surrogate.
[[nodiscard]] int WidePathToUtf8(std::u16string_view path, std::string& out);

// A descriptor of the root folder `root`, or -1 with errno set.
[[nodiscard]] int OpenFolder(std::u16string_view root);
// `relative` opened beneath `root` as `mode` asks (kCreateExclusive: a new
// file, EEXIST when the name exists, the "no sharing" create), or -1.
[[nodiscard]] int OpenBeneath(int root, std::u16string_view relative, BeneathOpen mode, mode_t permissions = 0640);
// The 64-bit size of the regular file `relative`; EISDIR for a folder.
[[nodiscard]] int FileSizeBeneath(int root, std::u16string_view relative, int64_t& size);
// Removes the file `relative` (a link itself, never what it names).
[[nodiscard]] int DeleteFileBeneath(int root, std::u16string_view relative);
// Makes the folder `relative`.
[[nodiscard]] int MakeFolderBeneath(int root, std::u16string_view relative, mode_t permissions = 0750);
// The names in the folder `relative`, unsorted, without "." and "..". A name
// that is not UTF-8 cannot be named through this layer and is left out.
[[nodiscard]] int ListBeneath(int root, std::u16string_view relative, std::vector<std::u16string>& names);
// The bytes an unprivileged writer may still use on the file system of
// `root`; an error means the root is unreachable.
[[nodiscard]] int FreeSpace(std::u16string_view root, uint64_t& bytes);
// The moves of platform/file_moves.h with full UTF-16 paths.
[[nodiscard]] int MoveFileNoReplace(std::u16string_view from, std::u16string_view to);
[[nodiscard]] int MoveFileReplace(std::u16string_view from, std::u16string_view to);

}  // namespace NSquemot

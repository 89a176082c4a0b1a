#pragma once
// Moves the contents of one directory tree into another, also across file
// systems. Both "/" and "\" separate.
#include <string_view>

namespace NSquemot {

// True when every file and subdirectory was moved; the source directory itself
// stays (empty when everything moved). A file whose target is a directory is
// left in place, and the walk goes on after a failure. Symbolic links are
// moved as links: the walk never descends through one, in the source or the
// target. Across file systems a file takes the copy step of the file layer
// (platform/file_moves.h): copied to a hidden new file beside its target
// (holes stay holes), synced, renamed over the target, and only then removed
// from the source.
[[nodiscard]] bool MoveDirectoryTree(std::u16string_view source, std::u16string_view target);

}  // namespace NSquemot

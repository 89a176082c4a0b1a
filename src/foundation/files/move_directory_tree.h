#pragma once
// Moves the contents of one directory tree into another, also across file
// systems. Both "/" and "\" separate.
#include <string_view>

#include "platform/file_moves.h"

namespace NSquemot {

// True when every file and subdirectory was moved; the source directory itself
// stays (empty when everything moved). A file whose target is a directory is
// left in place, and the walk goes on after a failure. Symbolic links are
// moved as links: the walk never descends through one, in the source or the
// target. Across file systems a file takes the copy step of the file layer
// (platform/file_moves.h): copied to a hidden new file beside its target
// (holes stay holes), synced and renamed over the target. Each target folder
// is flushed once, after all its entries are in place (a new folder also
// right after it is made), and only then are the copied sources removed: a
// crash or a failed flush leaves a file in both places, never in neither.
// `calls` are the flushes, renames and removals of the file layer, which
// tests make fail on purpose.
[[nodiscard]] bool MoveDirectoryTree(std::u16string_view source, std::u16string_view target,
                                     const FileMoveCalls& calls = SystemFileMoveCalls());
// The same, setting `first_error` to the error number of the first step that
// failed (0 when everything moved).
[[nodiscard]] bool MoveDirectoryTree(std::u16string_view source, std::u16string_view target, int& first_error,
                                     const FileMoveCalls& calls = SystemFileMoveCalls());

}  // namespace NSquemot

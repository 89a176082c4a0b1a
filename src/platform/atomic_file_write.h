#pragma once
// Writes a whole file in one step: the content goes into "<path>.new",
// created exclusively with `mode` and without following a link, is flushed
// to disk and renamed over `path` (a link there is replaced, never
// followed), and the directory is flushed. Unlike FileReplacement it needs
// no original and never takes over an original's mode or owner, so a file
// that must stay private keeps exactly the mode given here.
#include <sys/types.h>

#include <string>
#include <string_view>

namespace NSquemot {

// Answers 0 or the error number; on failure the temporary file is removed
// and `path` is left as it was.
[[nodiscard]] int WriteFileAtomically(const std::string& path, std::string_view content, mode_t mode);

}  // namespace NSquemot

#pragma once
// Opens a file for reading beneath a root folder: the path is resolved
// inside the root only, so neither "..", an absolute path nor a symbolic
// link that leads out of the root reaches a file outside it. Links that stay
// inside are followed. Without kernel support for resolving beneath a root
// every open is refused.
#include <string>

namespace NSquemot {

// The descriptor of `relative` opened read-only beneath the folder `root`
// (both UTF-8), or -1 with errno set (EXDEV for an escape, ENOSYS when the
// kernel cannot resolve beneath a root). Non-blocking, so that a FIFO does
// not stall the caller; regular files read as usual.
int OpenBeneath(const std::string& root, const char* relative);
// The same beneath an open folder (a descriptor opened with O_PATH or for
// reading), which stays open.
int OpenBeneath(int folder, const char* relative);
// A descriptor of the folder `root` to open beneath, or -1.
int OpenFolder(const std::string& root);

}  // namespace NSquemot

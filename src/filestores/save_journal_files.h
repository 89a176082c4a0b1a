#pragma once
// The identity checks that the journal of file moves and its recovery make
// before touching a file: only a file this save made, or the very upload it
// journalled, is ever removed.
#include <string>

#include "filestores/save_journal_records.h"

namespace vantorel {

// The device and inode of an open file; false with errno set.
[[nodiscard]] bool ReadIdentity(int fd, FileIdentity& identity);
// Of the entry `leaf` of the folder `folder`, links not followed; with
// `regular_only` anything but a regular file fails with EINVAL.
[[nodiscard]] bool ReadIdentity(int folder, const std::string& leaf, FileIdentity& identity, bool regular_only);

}  // namespace vantorel

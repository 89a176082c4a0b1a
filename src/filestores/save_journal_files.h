#pragma once
// The file checks and flushes that the journal of file moves and its
// recovery share: only a file this save made, or the very upload it
// journalled, is ever removed.
#include <string>

#include "filestores/save_journal_records.h"
#include "platform/file_moves.h"

namespace vantorel {

// The device and inode of an open file; false with errno set.
[[nodiscard]] bool ReadIdentity(int fd, FileIdentity& identity);
// Of the entry `leaf` of the folder `folder`, links not followed; with
// `regular_only` anything but a regular file fails with EINVAL.
[[nodiscard]] bool ReadIdentity(int folder, const std::string& leaf, FileIdentity& identity, bool regular_only);
// Flushes the folder that the O_PATH descriptor `path_folder` names, so
// that the names made or removed in it last. 0 or the error number.
[[nodiscard]] int SyncFolder(int path_folder, const NSquemot::FileMoveCalls& calls);

}  // namespace vantorel

/*
 * Shares one open folder handle among callers that pass the same root and the same `now`.
 */
#include "web/pages/root_folders.h"

#include <unistd.h>

#include "foundation/text/utf.h"
#include "platform/open_beneath.h"

namespace vantorel {

FolderHandle::~FolderHandle() { ::close(fd_); }

std::shared_ptr<const FolderHandle> RootFolders::Get(std::u16string_view root, int64_t now) {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    if (last_ != nullptr && last_->opened() == now && last_->root() == root) return last_;
  }
  // Opened outside the lock: two threads may both open the folder, and each handle stays valid
  // while its caller holds it.
  const int fd = NSquemot::OpenFolder(NSquemot::ToUtf8(root));
  if (fd < 0) return nullptr;
  auto opened = std::make_shared<const FolderHandle>(std::u16string(root), fd, now);
  const std::lock_guard<std::mutex> hold(lock_);
  last_ = opened;
  return opened;
}

}  // namespace vantorel

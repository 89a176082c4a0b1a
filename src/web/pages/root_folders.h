#pragma once
// Open handles on the folders served files are opened beneath. Opening the
// folder for every request costs two system calls; a handle kept for ever
// would go on serving a folder that a deployment replaced by a rename. So
// the handle of the folder used last is shared by the requests of one
// second and then opened again.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vantorel {

class FolderHandle {
 public:
  FolderHandle(std::u16string root, int fd, int64_t opened) : root_(std::move(root)), fd_(fd), opened_(opened) {}
  ~FolderHandle();
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;

  const std::u16string& root() const { return root_; }
  int fd() const { return fd_; }
  int64_t opened() const { return opened_; }

 private:
  const std::u16string root_;
  const int fd_;
  const int64_t opened_;
};

class RootFolders {
 public:
  // A handle on the folder `root` (a path, UTF-16) that the caller holds
  // while it opens beneath it, opened again when the shared one is older
  // than a second or names another folder; null when the folder cannot be
  // opened.
  std::shared_ptr<const FolderHandle> Get(std::u16string_view root, int64_t now);

 private:
  std::mutex lock_;
  std::shared_ptr<const FolderHandle> last_;  // guarded by lock_
};

}  // namespace vantorel

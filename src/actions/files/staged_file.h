#pragma once
// A file written beside its target and put in its place whole: the bytes go
// into an unnamed file in the target's folder (O_TMPFILE, 0640), which is
// flushed, linked in under a hidden name and renamed over the target. A kill
// at any step leaves the target with its old content or the whole new one;
// before the link nothing of the new file exists on disk. Where the file
// system has no unnamed files the hidden name is created at once instead.
#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/owned_descriptor.h"

namespace vantorel {

// Makes every missing folder of the "/"-separated `folders` beneath the
// folder descriptor `root`: 0 or the error number.
[[nodiscard]] int MakeFoldersBeneath(int root, std::string_view folders);

// `head` followed by sixteen random hexadecimal digits: a name no other
// writer picks.
std::string RandomFileName(std::string_view head);

class StagedFile {
 public:
  StagedFile() = default;
  // Removes a hidden name that was never renamed over the target.
  ~StagedFile();
  StagedFile(StagedFile&&) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Opens the new file for `relative` (a file path beneath the folder
  // descriptor `root`, its folders existing): 0 or the error number.
  [[nodiscard]] int Open(int root, std::string_view relative);
  // The new file's descriptor, open for reading and writing.
  int descriptor() const { return file_.get(); }
  // Appends all of `bytes`: 0 or the error number.
  [[nodiscard]] int Write(std::string_view bytes);
  // Flushes the file, gives it its hidden name and renames it over the
  // target: 0 or the error number.
  [[nodiscard]] int Place();

 private:
  [[nodiscard]] int LinkHidden();

  NSquemot::OwnedDescriptor folder_;
  NSquemot::OwnedDescriptor file_;
  std::string leaf_;
  std::string hidden_;  // set while a hidden name exists
};

}  // namespace vantorel

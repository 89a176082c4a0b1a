#pragma once
// A file written beside its target and put in its place whole: the bytes go
// into an unnamed file in the target's folder (O_TMPFILE, 0640), which is
// flushed, linked in under a hidden name and renamed over the target. A kill
// at any step leaves the target with its old content or the whole new one;
// before the link nothing of the new file exists on disk. Where the file
// system has no unnamed files the hidden name is created at once instead.
//
// The writer holds an exclusive flock on its file from creation until the
// rename (a lock taken on the unnamed file stays with it when it is linked
// in), so a hidden name whose lock is free belongs to a writer that is gone.
// Opening a folder to write into it sweeps such leftovers away: every time,
// or, given the owner's SweptFolders, the first time in the process's run
// (a writer that dies takes its process with it, so leftovers come from an
// earlier run, and listing a large folder at every write would cost more
// than the write). A hidden
// name always holds "..", which no saved path may: a file someone saved is
// never taken for one.
#include <sys/types.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

#include "platform/file_moves.h"
#include "platform/owned_descriptor.h"

namespace vantorel {

// Makes every missing folder of the "/"-separated `folders` beneath the
// folder descriptor `root`: 0 or the error number.
[[nodiscard]] int MakeFoldersBeneath(int root, std::string_view folders);

// `head` followed by sixteen random hexadecimal digits: a name no other
// writer picks.
std::string RandomFileName(std::string_view head);

// Whether `name` is a staged file's hidden name: ".", the target's name (at
// most 200 bytes of it), "..", sixteen lowercase hexadecimal digits.
bool IsStagedFileName(std::string_view name);

// Removes every hidden name of a staged file in the folder descriptor
// `folder` whose writer is gone (its lock is free); nothing else is touched.
void SweepStagedLeftovers(int folder, const NSquemot::FileMoveCalls& calls = NSquemot::SystemFileMoveCalls());

// The folders swept in this run, known by device and inode; shared by the
// writers of one instance.
class SweptFolders {
 public:
  // Whether the folder descriptor `folder` is met for the first time (it
  // then counts as swept); true when it cannot be told.
  bool FirstMeeting(int folder);

 private:
  struct Folder {
    dev_t device;
    ino_t inode;
    bool operator==(const Folder&) const = default;
  };
  struct FolderHash {
    std::size_t operator()(const Folder& folder) const;
  };
  std::mutex mutex_;
  std::unordered_set<Folder, FolderHash> folders_;
};

class StagedFile {
 public:
  // Without `swept` every Open sweeps its folder.
  explicit StagedFile(const NSquemot::FileMoveCalls& calls = NSquemot::SystemFileMoveCalls(),
                      SweptFolders* swept = nullptr)
      : calls_(&calls), swept_(swept) {}
  // Removes a hidden name that was never renamed over the target.
  ~StagedFile();
  StagedFile(StagedFile&&) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Sweeps the folder of `relative` (see the header) (a file path beneath the folder
  // descriptor `root`, its folders existing) and opens the new file for it:
  // 0 or the error number.
  [[nodiscard]] int Open(int root, std::string_view relative);
  // The new file's descriptor, open for reading and writing.
  int descriptor() const { return file_.get(); }
  // Appends all of `bytes`: 0 or the error number.
  [[nodiscard]] int Write(std::string_view bytes);
  // Flushes the file and gives it its hidden name, which stays locked while
  // this object lives: 0 or the error number.
  [[nodiscard]] int Link();
  // The hidden name in the target's folder; empty before it exists.
  const std::string& hidden_name() const { return hidden_; }
  // Flushes the file, gives it its hidden name and renames it over the
  // target: 0 or the error number.
  [[nodiscard]] int Place();

 private:
  [[nodiscard]] int CreateHidden();

  const NSquemot::FileMoveCalls* calls_;
  SweptFolders* swept_;
  NSquemot::OwnedDescriptor folder_;
  NSquemot::OwnedDescriptor file_;
  std::string leaf_;
  std::string hidden_;  // set while a hidden name exists
  off_t written_ = 0;
};

}  // namespace vantorel

#pragma once
// Replaces the content of a file in one step: the new content goes into
// "<path>.new", created exclusively with mode 0600 and then given the
// original's mode (and owner, where the process may change it), is flushed to
// disk and renamed over the original, and the directory is flushed. Whatever
// fails, the temporary file does not outlive the replacement object.
// A file that does not exist yet can be made the same way (OpenOrCreate); and
// the writing (Stage) and the renaming (Publish) can be two steps, so that
// two files are both written before either is renamed.
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace NSquemot {

// The system calls of a replacement that tests make fail on purpose.
class FileReplaceCalls {
 public:
  virtual ~FileReplaceCalls() = default;
  [[nodiscard]] virtual ssize_t Write(int fd, const void* data, std::size_t size) const;
  [[nodiscard]] virtual int Fsync(int fd) const;
  [[nodiscard]] virtual int Rename(const char* from, const char* to) const;
};

// The calls as the system makes them.
const FileReplaceCalls& SystemFileReplaceCalls();

class FileReplacement {
 public:
  FileReplacement(std::string path, const FileReplaceCalls& calls);
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Opens the original for reading and creates the temporary file, first
  // removing a stale one (a link is removed, never followed). False, with
  // nothing left open or created, when either cannot be opened.
  [[nodiscard]] bool Open();
  // Like Open, but a missing original is no failure: the file is then made
  // with `new_file_mode`.
  [[nodiscard]] bool OpenOrCreate(mode_t new_file_mode);
  // Reads the whole original. Answers 0 or the error number.
  [[nodiscard]] int ReadOriginal(std::string& content);
  // Puts `content` in the place of the original. Answers 0 or the error
  // number; on failure the temporary file is removed.
  [[nodiscard]] int Commit(std::string_view content);
  // The first step of Commit: writes `content` to the temporary file, gives
  // it the original's mode and owner (or the new file's mode), flushes and
  // closes it. Answers 0 or the error number; on failure the temporary file
  // is removed.
  [[nodiscard]] int Stage(std::string_view content);
  // The second step: renames the staged file over the original and flushes
  // the directory. Answers 0 or the error number; when the rename fails the
  // temporary file is removed.
  [[nodiscard]] int Publish();
  // Whether the original existed when the file was opened.
  bool had_original() const { return had_original_; }

  const std::string& temporary_path() const { return temporary_path_; }

 private:
  [[nodiscard]] bool CreateTemporary();
  [[nodiscard]] int WriteAll(std::string_view content);
  void CopyModeAndOwner();
  [[nodiscard]] int FlushDirectory();
  void Discard();

  std::string path_;
  std::string temporary_path_;
  const FileReplaceCalls& calls_;
  int original_ = -1;
  int temporary_ = -1;
  bool temporary_exists_ = false;
  bool had_original_ = false;
  mode_t new_file_mode_ = 0600;
};

}  // namespace NSquemot

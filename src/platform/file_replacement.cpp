/*
 * Replaces a file by writing its new content to a temporary beside it, named with ".new" added,
 * and renaming that over the path, so that whoever opens the path gets the old content or the new,
 * not a mixture. Open or OpenOrCreate comes first; ReadOriginal must run before Stage, which
 * closes the original. Stage makes the temporary complete and flushed, Publish renames it, and
 * Commit does both. Discard, which the destructor also runs, closes and removes what is left.
 */
#include "platform/file_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/parent_directory.h"
#include "platform/write_all.h"

namespace NSquemot {

namespace {

// Resetting to -1 makes a second call harmless, which lets Discard run after any step.
void CloseIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

ssize_t FileReplaceCalls::Write(int fd, const void* data, std::size_t size) const { return ::write(fd, data, size); }

int FileReplaceCalls::Fsync(int fd) const { return ::fsync(fd); }

int FileReplaceCalls::Rename(const char* from, const char* to) const { return ::rename(from, to); }

const FileReplaceCalls& SystemFileReplaceCalls() {
  static const FileReplaceCalls calls;
  return calls;
}

FileReplacement::FileReplacement(std::string path, const FileReplaceCalls& calls)
    : path_(std::move(path)), temporary_path_(path_ + ".new"), calls_(calls) {}

FileReplacement::~FileReplacement() { Discard(); }

bool FileReplacement::Open() {
  original_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (original_ < 0) return false;
  had_original_ = true;
  return CreateTemporary();
}

bool FileReplacement::OpenOrCreate(mode_t new_file_mode) {
  new_file_mode_ = new_file_mode;
  original_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  // A missing file is the one failure accepted here; new_file_mode_ then decides the mode in
  // Stage.
  if (original_ < 0 && errno != ENOENT) return false;
  had_original_ = original_ >= 0;
  return CreateTemporary();
}

bool FileReplacement::CreateTemporary() {
  // unlink removes a link itself, never what it points to.
  if (::unlink(temporary_path_.c_str()) != 0 && errno != ENOENT) {
    CloseIfOpen(original_);
    return false;
  }
  // O_EXCL fails if something took the name again after the unlink. Mode 0600 keeps other users
  // out until Stage sets the final mode.
  temporary_ = ::open(temporary_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (temporary_ < 0) {
    CloseIfOpen(original_);
    return false;
  }
  temporary_exists_ = true;
  return true;
}

// Appends to what `content` already holds; after an error the blocks read so far stay in it.
int FileReplacement::ReadOriginal(std::string& content) {
  char block[8192];
  for (;;) {
    const ssize_t n = ::read(original_, block, sizeof(block));
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    content.append(block, static_cast<std::size_t>(n));
  }
}

int FileReplacement::Commit(std::string_view content) {
  const int error = Stage(content);
  return error != 0 ? error : Publish();
}

int FileReplacement::Stage(std::string_view content) {
  int error = WriteAll(content);
  if (error == 0) {
    if (original_ >= 0) {
      CopyModeAndOwner();
    } else {
      (void)!::fchmod(temporary_, new_file_mode_ & 07777);  // the file was made 0600; a wider mode is a wish
    }
    if (calls_.Fsync(temporary_) != 0) error = errno;
  }
  CloseIfOpen(original_);
  // close can still report a failed write. The member becomes -1 before the close, so Discard
  // cannot close the same number twice.
  if (error == 0 && ::close(std::exchange(temporary_, -1)) != 0) error = errno;
  if (error != 0) Discard();
  return error;
}

int FileReplacement::Publish() {
  // Passes only after a successful Stage: the temporary exists and is closed. A second Publish, or
  // one after a failed Stage, answers EINVAL.
  if (!temporary_exists_ || temporary_ >= 0) return EINVAL;
  if (calls_.Rename(temporary_path_.c_str(), path_.c_str()) != 0) {
    const int error = errno;
    Discard();
    return error;
  }
  // The temporary's name is gone after the rename; clearing this keeps Discard from removing a
  // later file of that name.
  temporary_exists_ = false;
  return FlushDirectory();
}

int FileReplacement::WriteAll(std::string_view content) {
  // The qualified name is needed because the member WriteAll hides the free function.
  return ::NSquemot::WriteAll(
      content, [this](const char* data, std::size_t size) { return calls_.Write(temporary_, data, size); });
}

void FileReplacement::CopyModeAndOwner() {
  struct stat original {};
  if (::fstat(original_, &original) != 0) return;
  // The owner first: a change of owner may clear mode bits. Without the
  // right to give the file away, at least the group is kept where allowed.
  if (::fchown(temporary_, original.st_uid, original.st_gid) != 0) {
    (void)!::fchown(temporary_, static_cast<uid_t>(-1), original.st_gid);
  }
  (void)!::fchmod(temporary_, original.st_mode & 07777);
}

int FileReplacement::FlushDirectory() {
  const int directory = ::open(ParentDirectory(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return errno;
  // The rename is a change to the directory, so flushing the file alone would not make it last. An
  // error here comes after the new content is in place.
  const int error = calls_.Fsync(directory) != 0 ? errno : 0;
  ::close(directory);
  return error;
}

void FileReplacement::Discard() {
  CloseIfOpen(original_);
  CloseIfOpen(temporary_);
  if (temporary_exists_) ::unlink(temporary_path_.c_str());
  temporary_exists_ = false;
}

}  // namespace NSquemot

#pragma once
// Moving a file, also across file systems, so that a failure never loses it:
// - MoveFileNoReplace fails with EEXIST when the target exists (both files
//   kept): renameat2(RENAME_NOREPLACE), or link + unlink where the file
//   system lacks it;
// - MoveFileReplace replaces the target and flushes file and folder;
// - across file systems (EXDEV) both copy the file into a hidden temporary
//   beside the target (created exclusively with the source's mode), flush
//   it, rename it into place, flush the folder and only then remove the
//   source. A failure removes the temporary; the source stays whole.
// Holes of a sparse file stay holes, sizes are 64-bit, the data is copied
// inside the kernel where it can be (else memory is bounded by the copy
// buffer). Paths are UTF-8.
#include <sys/types.h>

#include <cstddef>

namespace NSquemot {

// The system calls of a move that tests make fail on purpose.
class FileMoveCalls {
 public:
  virtual ~FileMoveCalls() = default;
  // Copies up to `size` bytes at `from_offset` of `from` to `to_offset` of
  // `to`; answers how many, or -1 with errno (EINVAL or ENOSYS: the file
  // systems cannot copy inside the kernel, the caller copies through a
  // buffer).
  [[nodiscard]] virtual ssize_t CopyRange(int from, off_t from_offset, int to, off_t to_offset, std::size_t size) const;
  [[nodiscard]] virtual ssize_t Write(int fd, const void* data, std::size_t size, off_t offset) const;
  [[nodiscard]] virtual int Fsync(int fd) const;
  // renameat2 with `flags` (0 or RENAME_NOREPLACE).
  [[nodiscard]] virtual int Rename(int from_folder, const char* from, int to_folder, const char* to,
                                   unsigned flags) const;
  [[nodiscard]] virtual int Unlink(int folder, const char* name) const;
  // openat(2) with O_CLOEXEC added.
  [[nodiscard]] virtual int OpenAt(int folder, const char* name, int flags, mode_t mode) const;
  // linkat(2) without following a link.
  [[nodiscard]] virtual int Link(int from_folder, const char* from, int to_folder, const char* to) const;
  // flock(2).
  [[nodiscard]] virtual int Flock(int fd, int operation) const;
  // ftruncate(2).
  [[nodiscard]] virtual int Truncate(int fd, off_t size) const;
};

// The calls as the system makes them.
const FileMoveCalls& SystemFileMoveCalls();

// 0 or the error number.
[[nodiscard]] int MoveFileNoReplace(const char* from, const char* to,
                                    const FileMoveCalls& calls = SystemFileMoveCalls());
[[nodiscard]] int MoveFileReplace(const char* from, const char* to, const FileMoveCalls& calls = SystemFileMoveCalls());

// Copies the data of `from` (`size` bytes) into `to`, skipping holes where
// the file system tells them, and gives `to` the full size. 0 or the error
// number.
[[nodiscard]] int CopyMoveContent(int from, int to, off_t size, const FileMoveCalls& calls);

// The copy step of a move across file systems: the regular file `from_name`
// of the folder `from_folder` becomes `to_name` of `to_folder` as described
// above (`replace` false: EEXIST when the target exists). 0 or the error
// number.
[[nodiscard]] int CopyFileAcross(int from_folder, const char* from_name, int to_folder, const char* to_name,
                                 bool replace, const FileMoveCalls& calls = SystemFileMoveCalls());

// The copy step up to the rename into place: the target folder is not
// flushed and the source stays. A caller moving many files into one folder
// flushes that folder once and only then removes their sources. 0 or the
// error number; a failure leaves no temporary.
[[nodiscard]] int CopyFileIntoPlace(int from_folder, const char* from_name, int to_folder, const char* to_name,
                                    bool replace, const FileMoveCalls& calls = SystemFileMoveCalls());

}  // namespace NSquemot

/*
 * Converts UTF-16 paths with WidePathToUtf8 and passes the result to the system or to the platform
 * overload that takes UTF-8. The functions that answer a descriptor turn a conversion error into
 * -1 with errno set; the others return the number itself. Output parameters are written only on
 * success. LayerDescriptor closes the descriptors needed during one call, while those from
 * OpenFolder and OpenBeneath pass to the caller.
 */
#include "foundation/files/file_layer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/text/utf.h"
#include "platform/file_moves.h"

namespace NSquemot {
namespace {

// Closes a descriptor of the file layer when it goes.
class LayerDescriptor {
 public:
  explicit LayerDescriptor(int fd) : fd_(fd) {}
  ~LayerDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  LayerDescriptor(const LayerDescriptor&) = delete;
  LayerDescriptor& operator=(const LayerDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Whether `text` is well-formed UTF-8 (what ToUtf16 takes without a
// replacement character).
bool IsLayerUtf8(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char* const start = p;
    // DecodeUtf8 moves p past the bytes it read. A replacement character means malformed input
    // unless those bytes are EF BF BD, its own proper encoding.
    if (DecodeUtf8(p, end) == kReplacementCharacter && std::string_view(start, p - start) != "\xEF\xBF\xBD") {
      return false;
    }
  }
  return true;
}

}  // namespace

int WidePathToUtf8(std::u16string_view path, std::string& out) {
  const char16_t* p = path.data();
  const char16_t* const end = p + path.size();
  while (p < end) {
    const char16_t unit = *p;
    // A real U+FFFD in the path is read from that same unit, while a lone surrogate such as 0xD800
    // decodes to U+FFFD from a different one. That difference tells them apart.
    if (DecodeUtf16(p, end) == kReplacementCharacter && unit != kReplacementCharacter) return EINVAL;
  }
  out = ToUtf8(path);
  return 0;
}

int OpenFolder(std::u16string_view root) {
  std::string path;
  if (const int error = WidePathToUtf8(root, path); error != 0) {
    errno = error;
    return -1;
  }
  return OpenFolder(path);
}

int OpenBeneath(int root, std::u16string_view relative, BeneathOpen mode, mode_t permissions) {
  std::string path;
  if (const int error = WidePathToUtf8(relative, path); error != 0) {
    errno = error;
    return -1;
  }
  // The explicit string_view selects the UTF-8 overload.
  return OpenBeneath(root, std::string_view(path), mode, permissions);
}

int FileSizeBeneath(int root, std::u16string_view relative, int64_t& size) {
  const LayerDescriptor file(OpenBeneath(root, relative, BeneathOpen::kRead));
  // The return value is taken from errno before the destructor runs, so the close there cannot
  // change the reported error.
  if (file.get() < 0) return errno;
  struct stat status {};
  // Type and size are asked of the open descriptor, not of the name again, so both describe the
  // same file even if the name is replaced meanwhile.
  if (::fstat(file.get(), &status) != 0) return errno;
  if (S_ISDIR(status.st_mode)) return EISDIR;
  if (!S_ISREG(status.st_mode)) return EINVAL;
  size = static_cast<int64_t>(status.st_size);
  return 0;
}

int DeleteFileBeneath(int root, std::u16string_view relative) {
  std::string path;
  if (const int error = WidePathToUtf8(relative, path); error != 0) return error;
  std::string leaf;
  const LayerDescriptor parent(OpenParentBeneath(root, path, leaf));
  if (parent.get() < 0) return errno;
  // The leaf is removed relative to the parent just opened. Flag 0 makes unlinkat refuse a folder.
  return ::unlinkat(parent.get(), leaf.c_str(), 0) == 0 ? 0 : errno;
}

int MakeFolderBeneath(int root, std::u16string_view relative, mode_t permissions) {
  std::string path;
  if (const int error = WidePathToUtf8(relative, path); error != 0) return error;
  return MakeFolderBeneath(root, std::string_view(path), permissions);
}

int ListBeneath(int root, std::u16string_view relative, std::vector<std::u16string>& names) {
  std::string path;
  if (const int error = WidePathToUtf8(relative, path); error != 0) return error;
  std::vector<std::string> found;
  if (const int error = ListBeneath(root, std::string_view(path), found); error != 0) return error;
  // Cleared after the listing succeeded, so an error leaves the caller's earlier names alone.
  names.clear();
  names.reserve(found.size());
  for (const std::string& name : found) {
    if (IsLayerUtf8(name)) names.push_back(ToUtf16(name));
  }
  return 0;
}

int FreeSpace(std::u16string_view root, uint64_t& bytes) {
  std::string path;
  if (const int error = WidePathToUtf8(root, path); error != 0) return error;
  struct statvfs figures {};
  if (::statvfs(path.c_str(), &figures) != 0) return errno;
  // f_bavail counts blocks of f_frsize bytes: 1000 blocks of 4096 give 4096000. Casting before the
  // product keeps it in 64 bits.
  bytes = static_cast<uint64_t>(figures.f_bavail) * figures.f_frsize;
  return 0;
}

int MoveFileNoReplace(std::u16string_view from, std::u16string_view to) {
  std::string source;
  std::string target;
  if (const int error = WidePathToUtf8(from, source); error != 0) return error;
  // Both paths are converted before the move, so an unusable target leaves the source untouched.
  if (const int error = WidePathToUtf8(to, target); error != 0) return error;
  return MoveFileNoReplace(source.c_str(), target.c_str());
}

int MoveFileReplace(std::u16string_view from, std::u16string_view to) {
  std::string source;
  std::string target;
  if (const int error = WidePathToUtf8(from, source); error != 0) return error;
  if (const int error = WidePathToUtf8(to, target); error != 0) return error;
  return MoveFileReplace(source.c_str(), target.c_str());
}

}  // namespace NSquemot

#pragma once
// A file the web server serves or caches, opened for reading only, and the
// last-write time the server keeps for it: UTC seconds since 1970, taken the
// same way when a page is read into the cache, when the cache checks it
// again, and when a template is compared with its file.
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vantorel {

// The last-write time of a file as the web server stores it.
inline int64_t LastWriteSeconds(const struct stat& status) { return static_cast<int64_t>(status.st_mtim.tv_sec); }

class ReadOnlyFile {
 public:
  // Opens an existing file; IsOpen tells whether that worked.
  explicit ReadOnlyFile(const std::string& path);
  // Opens `relative` beneath the folder `root`: a path or a symbolic link
  // that leads out of the root does not open.
  ReadOnlyFile(const std::string& root, const char* relative);
  // The same beneath an open folder descriptor.
  ReadOnlyFile(int folder, const char* relative);
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The file's status; none when it cannot be taken (or the file is not open).
  std::optional<struct stat> Status() const;
  std::optional<int64_t> LastWrite() const;
  // Reads `size` bytes from `offset` into `out`; false on a failed or short
  // read.
  [[nodiscard]] bool ReadAt(char* out, uint64_t size, uint64_t offset) const;

 private:
  int fd_;
};

}  // namespace vantorel

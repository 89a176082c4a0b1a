#pragma once
// File calls that note each flush, truncation and removal with the path it
// touches, for tests of the order a save's files reach the disk in.
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/file_moves.h"

namespace vantorel::test_support {

class PathNotedCalls final : public NSquemot::FileMoveCalls {
 public:
  int Fsync(int fd) const override {
    Note('f', PathOf(fd));
    return FileMoveCalls::Fsync(fd);
  }
  int Truncate(int fd, off_t size) const override {
    Note('t', PathOf(fd));
    return FileMoveCalls::Truncate(fd, size);
  }
  int Unlink(int folder, const char* name) const override {
    Note('u', (std::filesystem::path(PathOf(folder)) / name).string());
    return FileMoveCalls::Unlink(folder, name);
  }
  // The calls since the last take, each a kind ('f' flush, 't' truncation,
  // 'u' removal) and a path.
  std::vector<std::pair<char, std::string>> Take() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(steps_, {});
  }

 private:
  static std::string PathOf(int fd) {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
  }
  void Note(char kind, std::string path) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    steps_.emplace_back(kind, std::move(path));
  }
  mutable std::mutex mutex_;
  mutable std::vector<std::pair<char, std::string>> steps_;  // guarded by mutex_
};

}  // namespace vantorel::test_support

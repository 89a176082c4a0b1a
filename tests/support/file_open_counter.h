#pragma once
// Counts how often a file is opened from now on (inotify), to tell how many
// times a cache read it.
#include <sys/inotify.h>
#include <unistd.h>

#include <cstddef>
#include <string>

namespace vantorel::test_support {

class FileOpenCounter {
 public:
  explicit FileOpenCounter(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) watch_ = inotify_add_watch(fd_, path.c_str(), IN_OPEN);
  }
  ~FileOpenCounter() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileOpenCounter(const FileOpenCounter&) = delete;
  FileOpenCounter& operator=(const FileOpenCounter&) = delete;

  bool watching() const { return fd_ >= 0 && watch_ >= 0; }
  // The opens seen since the last call.
  std::size_t Opens() {
    std::size_t opens = 0;
    alignas(inotify_event) char events[4096];
    for (;;) {
      const ssize_t length = ::read(fd_, events, sizeof(events));
      if (length <= 0) return opens;
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if ((event->mask & IN_OPEN) != 0) ++opens;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  int fd_ = -1;
  int watch_ = -1;
};

}  // namespace vantorel::test_support

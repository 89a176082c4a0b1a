#pragma once
// Files of a test web root with the last-write times the tests choose, and
// settings that name nothing but what the pages read.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "captured_log.h"
#include "server_core/settings/server_settings.h"
#include "temporary_directory.h"

namespace vantorel::test_support {

inline bool SetWriteTime(const std::string& path, int64_t seconds) {
  const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// Writes `content` as `name` last written at `seconds`.
inline std::string WriteAt(const TemporaryDirectory& root, const std::string& name, const std::string& content,
                           int64_t seconds) {
  std::string path = root.Write(name, content);
  SetWriteTime(path, seconds);
  return path;
}

// Settings read from no file.
class PageSettings {
 public:
  PageSettings() : settings_(SettingsSource{&log_, "/nonexistent-vantorel-test/", "absent", false}) {}
  ServerSettings& operator*() { return settings_; }
  ServerSettings* operator->() { return &settings_; }

 private:
  CapturedLog log_;
  ServerSettings settings_;
};

}  // namespace vantorel::test_support

#pragma once
// Shared pieces of the logging tests: a temporary directory, an instance
// stand-in for a protocol's owner and a language loaded from the fixture table.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/log/message_table.h"
#include "foundation/log/protocol.h"

namespace NSquemot::testing_support {

class TempDir {
 public:
  explicit TempDir(const char* parent = "/tmp") {
    std::string pattern = std::string(parent) + "/vantorel-log-XXXXXX";
    path_ = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

inline std::string FixtureTable() {
  return ReadFile(std::string(VANTOREL_SOURCE_DIR) + "/tests/foundation/data/fixture.msg");
}

// Registers `language`, writes the fixture table as its .msg file into `dir`
// and loads it; answers the language index.
inline uint8_t LoadFixtureLanguage(const std::string& language, const TempDir& dir) {
  uint8_t index = RegisterMessageLanguage(language);
  std::ofstream(dir / (language + ".msg")) << FixtureTable();
  LoadMessageTable(index, dir.path() + "/");
  return index;
}

class FakeInstance : public ServerInstanceBase {
 public:
  FakeInstance(std::string name, uint8_t language, std::string logDirectory, bool isDefault = false)
      : name_(std::move(name)),
        language_(language),
        log_directory_(std::move(logDirectory)),
        default_(isDefault) {}
  const char* GetName() const override { return name_.c_str(); }
  uint8_t MessageLanguage() const override { return language_; }
  const char* LogDirectory() const override { return log_directory_.c_str(); }
  bool IsDefaultInstance() const override { return default_; }
  std::string SyslogPath() const override { return syslog_path_; }
  void set_syslog_path(std::string path) { syslog_path_ = std::move(path); }

 private:
  std::string name_;
  uint8_t language_;
  std::string log_directory_;
  bool default_;
  std::string syslog_path_ = kDefaultSyslogPath;
};

// The part of a log line after its time stamp ("dd.mm.yyyy hh:mm:ss").
inline std::string WithoutTime(const std::string& line) { return line.size() > 19 ? line.substr(19) : line; }

}  // namespace NSquemot::testing_support

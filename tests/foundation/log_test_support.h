#pragma once
// Shared pieces of the logging tests: an instance stand-in for a protocol's
// owner and a language loaded from the fixture table.
#include <fstream>
#include <string>

#include "foundation/log/message_table.h"
#include "foundation/log/protocol.h"
#include "read_file.h"
#include "temporary_directory.h"

namespace NSquemot::test_support {

inline std::string FixtureTable() {
  // One literal: g++ 12 at -O2 misreads a std::string built with operator+
  // here as a copy past its bounds (-Warray-bounds).
  return vantorel::test_support::ReadFile(VANTOREL_SOURCE_DIR "/tests/foundation/data/fixture.msg");
}

// Registers `language`, writes the fixture table as its .msg file into `dir`
// and loads it; answers the language index.
inline uint8_t LoadFixtureLanguage(const std::string& language, const vantorel::test_support::TemporaryDirectory& dir) {
  uint8_t index = RegisterMessageLanguage(language);
  std::ofstream(dir / (language + ".msg")) << FixtureTable();
  EXPECT_EQ(LoadMessageTable(index, dir.path() + "/"), 0u);
  return index;
}

class FakeInstance : public ServerInstanceBase {
 public:
  FakeInstance(std::string name, uint8_t language, std::string log_directory, bool is_default = false)
      : name_(std::move(name)), language_(language), log_directory_(std::move(log_directory)), default_(is_default) {}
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

}  // namespace NSquemot::test_support

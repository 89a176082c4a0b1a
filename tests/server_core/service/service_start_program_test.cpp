// The built program in service mode: the service table's main entries run
// and the process ends by itself once they have.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "program_runner.h"
#include "read_file.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

TEST(ServiceStartProgramTest, EndsByItselfAndWritesNothingToStandardOutput) {
  test_support::TemporaryDirectory directory;
  const std::string base = directory.path() + "/";
  std::ofstream(base + "instances.cfg") << "Alpha\nBeta\n";
  // Instances that cannot run (their password digest is unknown) end at once;
  // their messages go to "<name>.log" only.
  std::filesystem::copy_file(std::string(VANTOREL_SOURCE_DIR) + "/data/czech.msg", base + "czech.msg");
  for (const char* name : {"Alpha", "Beta", "vantorel"}) {
    std::ofstream(base + name + ".cfg") << "password_hash = nosuch\nevent_log = false\nfile_log = true\n";
  }
  test_support::RunSettings settings;
  settings.limit = std::chrono::seconds(30);
  const test_support::Outcome outcome = test_support::RunProgram({"-start"}, base, settings);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "");
  // Every slot's main service ran: both named ones and the default one.
  for (const char* log : {"Alpha.log", "Beta.log", "vantorel.log"}) {
    EXPECT_NE(test_support::ReadFile(base + log).find("(1000010)"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace vantorel

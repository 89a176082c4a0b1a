// The console run ends when the housekeeping loop finds no instance left:
// at once when the instances ended, after two idle waits when none ever ran.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "program_runner.h"
#include "server_core/housekeeping/housekeeping_event.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

TEST(ConsoleRunHousekeepingProgramTest, EndsByItselfWithAShortFirstWait) {
  struct Case {
    const char* what;
    const char* instances;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"the instances end at once", "Alpha\nBeta\n", {"-run", "-i", "Alpha", "-i", "Beta"}},
      {"no instance ever runs", "namedinstancesonly\nAlpha\n", {"-run"}},
  };
  ASSERT_EQ(setenv(kHousekeepingWaitVariable, "100", 1), 0);
  for (const Case& c : cases) {
    test_support::TemporaryDirectory directory;
    const std::string base = directory.path() + "/";
    std::ofstream(base + "instances.cfg") << c.instances;
    // Instances that cannot run (their password digest is unknown) end at
    // once, and log nowhere.
    for (const char* name : {"Alpha", "Beta", "vantorel"}) {
      std::ofstream(base + name + ".cfg") << "password_hash = nosuch\ncon_log = false\nevent_log = false\n";
    }
    test_support::RunSettings settings;
    settings.limit = std::chrono::seconds(30);
    const auto start = std::chrono::steady_clock::now();
    const test_support::Outcome outcome = test_support::RunProgram(c.arguments, base, settings);
    EXPECT_EQ(outcome.exit_code, 0) << c.what << ": " << outcome.err;
    EXPECT_EQ(outcome.out, "") << c.what;
    // Well below the minute that the default first waits would take.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.what;
  }
  unsetenv(kHousekeepingWaitVariable);
}

}  // namespace
}  // namespace vantorel

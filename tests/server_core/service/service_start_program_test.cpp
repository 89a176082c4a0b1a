// The built program in service mode: the service table's main entries run
// and the process ends by itself once they have.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "program_runner.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

TEST(ServiceStartProgramTest, EndsByItselfAndWritesNothingToStandardOutput) {
  test_support::TemporaryDirectory directory;
  const std::string base = directory.path() + "/";
  std::ofstream(base + "instances.cfg") << "Alpha\nBeta\n";
  test_support::RunSettings settings;
  settings.limit = std::chrono::seconds(30);
  const test_support::Outcome outcome = test_support::RunProgram({"-start"}, base, settings);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "");
  // Every slot's main service ran: both named ones and the default one.
  for (const char* line : {"Instanci vantorel_Alpha zatim nelze spustit.",
                           "Instanci vantorel_Beta zatim nelze spustit.", "Instanci vantorel zatim nelze spustit."}) {
    EXPECT_NE(outcome.err.find(line), std::string::npos) << outcome.err;
  }
}

}  // namespace
}  // namespace vantorel

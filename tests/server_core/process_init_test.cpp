/*
 * Checks that LocateProgram splits a path after its last slash and falls back to the current
 * directory when there is none.
 */
#include "server_core/process_init.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace vantorel {
namespace {

TEST(ProcessInitTest, SplitsTheProgramPathIntoFileAndBaseDirectory) {
  char cwd[4096];
  // Asserted, since the last case builds its expected directory from this buffer.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  struct Case {
    std::string path;
    std::string fileName;
    std::string baseDirectory;
  };
  const Case cases[] = {
      {"/opt/vantorel/vantorel", "vantorel", "/opt/vantorel/"},
      {"/vantorel", "vantorel", "/"},
      {"bin/vantorel", "vantorel", "bin/"},
      {"vantorel", "vantorel", std::string(cwd) + "/"},
  };
  for (const Case& c : cases) {
    const ProgramLocation location = LocateProgram(c.path);
    EXPECT_EQ(location.fileName, c.fileName) << c.path;
    EXPECT_EQ(location.baseDirectory, c.baseDirectory) << c.path;
  }
}

}  // namespace
}  // namespace vantorel

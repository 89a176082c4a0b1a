/*
 * Checks what WriteCrashFile leaves in the directory chosen through SetCrashDirectory: a replaced
 * file with owner-only mode, no write through a symbolic link, and nothing when the directory is
 * missing. The chosen directory outlasts a test, so the fixture points it at a fresh temporary
 * directory before each one and back to "." after it.
 */
#include "platform/crash_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "read_file.h"
#include "temporary_directory.h"

namespace NSquemot {
namespace {

namespace fs = std::filesystem;

using vantorel::test_support::ReadFile;
using vantorel::test_support::TemporaryDirectory;

class CrashFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SetCrashDirectory(directory_.path().c_str())); }
  void TearDown() override { EXPECT_TRUE(SetCrashDirectory(".")); }
  TemporaryDirectory directory_;
};

TEST_F(CrashFileTest, EachReportReplacesTheFileWithOwnerOnlyMode) {
  WriteCrashFile("callstack.txt", "first report, long", 18);
  // The second report is shorter on purpose: written over the first without truncation, it would
  // leave "secondreport, long".
  WriteCrashFile("callstack.txt", "second", 6);
  EXPECT_EQ(ReadFile(directory_ / "callstack.txt"), "second");
  struct stat status {};
  ASSERT_EQ(stat((directory_ / "callstack.txt").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(CrashFileTest, APlantedSymlinkIsNotFollowed) {
  const fs::path target = directory_ / "victim";
  std::ofstream(target) << "keep";
  fs::create_symlink(target, directory_ / "cannot_allocate.txt");
  WriteCrashFile("cannot_allocate.txt", "report", 6);
  EXPECT_EQ(ReadFile(target), "keep");
}

TEST_F(CrashFileTest, AMissingDirectoryIsSkippedSilently) {
  ASSERT_TRUE(SetCrashDirectory((directory_ / "missing").c_str()));
  WriteCrashFile("callstack.txt", "x", 1);
  EXPECT_FALSE(fs::exists(directory_ / "missing"));
  // 5000 characters exceed the Linux path limit of 4096 bytes, and such a directory has to be
  // refused with false.
  EXPECT_FALSE(SetCrashDirectory(std::string(5000, 'a').c_str()));
}

}  // namespace
}  // namespace NSquemot

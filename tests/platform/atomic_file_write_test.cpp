/*
 * Runs WriteFileAtomically in real temporary directories and checks both outcomes. After a success
 * the path must be a regular file with just the new content and the requested mode; after a
 * failure the result is nonzero and what stood at the path is still there. The path with ".new"
 * appended is the temporary name, which must not be left behind.
 */
#include "platform/atomic_file_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "read_file.h"
#include "temporary_directory.h"

namespace NSquemot {
namespace {

// lstat does not follow links, so a symbolic link left at the path fails the S_ISREG check. A
// missing path gives 0, which fails it too.
mode_t ModeOf(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 ? status.st_mode : 0;
}

TEST(AtomicFileWriteTest, WritesExactlyTheGivenModeWhateverWasThere) {
  const vantorel::test_support::TemporaryDirectory directory;
  const std::string path = directory / "file";
  const std::string elsewhere = directory.Write("elsewhere", "kept");
  struct Case {
    const char* before;  // "none", "file", "link", "stale" (a link left as the temporary file)
    mode_t mode;
  };
  const Case cases[] = {{"none", 0644}, {"file", 0600}, {"link", 0600}, {"stale", 0644}};
  // With this umask a file opened with 0644 comes out as 0600, so the 0644 cases pass only if the
  // mode is applied regardless of the umask.
  const mode_t old_umask = umask(077);
  for (const Case& c : cases) {
    // remove deletes a link and not its target, so "elsewhere" survives the clean-up between
    // cases; a path that is not there is no error.
    std::filesystem::remove(path);
    std::filesystem::remove(path + ".new");
    const std::string before = c.before;
    if (before == "file") directory.Write("file", "old content that is longer");
    if (before == "link") {
      ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0);
    }
    if (before == "stale") {
      ASSERT_EQ(symlink(elsewhere.c_str(), (path + ".new").c_str()), 0);
    }
    ASSERT_EQ(WriteFileAtomically(path, "new", c.mode), 0) << c.before;
    EXPECT_EQ(vantorel::test_support::ReadFile(path), "new") << c.before;
    EXPECT_TRUE(S_ISREG(ModeOf(path))) << c.before;
    EXPECT_EQ(ModeOf(path) & 07777, c.mode) << c.before;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path + ".new"))) << c.before;
    EXPECT_EQ(vantorel::test_support::ReadFile(elsewhere), "kept") << c.before;
  }
  umask(old_umask);
}

TEST(AtomicFileWriteTest, AFailureLeavesTheFileAndNoTemporary) {
  const vantorel::test_support::TemporaryDirectory directory;
  EXPECT_EQ(WriteFileAtomically(directory / "missing/file", "x", 0644), ENOENT);
  // The rename fails when a directory stands in the file's place.
  std::filesystem::create_directories(directory / "taken/inside");
  EXPECT_NE(WriteFileAtomically(directory / "taken", "x", 0644), 0);
  EXPECT_TRUE(std::filesystem::is_directory(directory / "taken/inside"));
  EXPECT_FALSE(std::filesystem::exists(directory / "taken.new"));
}

}  // namespace
}  // namespace NSquemot

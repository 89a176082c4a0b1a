// Replacing a file in one step: the original's mode survives, a stale
// temporary file or link is cleared without following it, and nothing is left
// behind when a step fails.
#include "platform/file_replacement.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "failing_replace_calls.h"
#include "read_file.h"
#include "temporary_directory.h"

namespace NSquemot {
namespace {

using vantorel::test_support::FailingReplaceCalls;
using vantorel::test_support::kReplaceFailures;
using vantorel::test_support::ReadFile;
using vantorel::test_support::TemporaryDirectory;

// The entry itself is examined, so a link would report its own mode and not its target's. The mask
// 07777 drops the file type bits and keeps the permissions with the set-user, set-group and sticky
// bits, so the result compares directly with a value such as 0640.
mode_t FileModeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0);
  return status.st_mode & 07777;
}

// A link whose target is missing still counts as existing, because the link itself is looked up.
// Following it would hide a leftover temporary link.
bool Exists(const std::string& path) { return std::filesystem::exists(std::filesystem::symlink_status(path)); }

// Runs the steps in the order open, read, commit, and returns what Commit returns: 0 or an error
// number. A failed Open gives -1, which no errno value equals. The replacement is destroyed on
// return, so callers see the folder after its cleanup.
int Replace(const std::string& path, const char* content, const FileReplaceCalls& calls = SystemFileReplaceCalls()) {
  FileReplacement replacement(path, calls);
  if (!replacement.Open()) return -1;
  std::string old;
  EXPECT_EQ(replacement.ReadOriginal(old), 0);
  return replacement.Commit(content);
}

TEST(FileReplacement, ReplacesTheContentAndKeepsTheMode) {
  for (const mode_t mode : {0640u, 0600u, 0644u}) {
    TemporaryDirectory directory;
    const std::string path = directory.Write("a.cfg", "old");
    // chmod sets the exact mode whatever the process umask is, which the mode given at creation
    // would not guarantee.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    EXPECT_EQ(Replace(path, "new"), 0);
    EXPECT_EQ(ReadFile(path), "new");
    EXPECT_EQ(FileModeOf(path), mode);
    EXPECT_FALSE(Exists(path + ".new"));
  }
}

TEST(FileReplacement, StaleTemporaryFileOrLinkIsRemovedNotFollowed) {
  for (const bool as_link : {false, true}) {
    SCOPED_TRACE(as_link ? "link" : "file");
    TemporaryDirectory directory;
    const std::string path = directory.Write("a.cfg", "old");
    const std::string outside = directory.Write("outside.txt", "untouched");
    if (as_link) {
      // The stale link points at outside.txt. Writing through it would turn "untouched" into
      // "new", which the check on `outside` below would show.
      ASSERT_EQ(::symlink(outside.c_str(), (path + ".new").c_str()), 0);
    } else {
      directory.Write("a.cfg.new", "stale");
    }
    EXPECT_EQ(Replace(path, "new"), 0);
    EXPECT_EQ(ReadFile(path), "new");
    EXPECT_EQ(ReadFile(outside), "untouched");
    EXPECT_FALSE(Exists(path + ".new"));
  }
}

TEST(FileReplacement, MissingOriginalCreatesNothing) {
  TemporaryDirectory directory;
  const std::string path = directory / "absent.cfg";
  FileReplacement replacement(path, SystemFileReplaceCalls());
  EXPECT_FALSE(replacement.Open());
  // Checked while the replacement is still alive, so a file tidied away only by its destructor
  // would be caught here.
  EXPECT_FALSE(Exists(path + ".new"));
}

TEST(FileReplacement, AFailedStepKeepsTheOriginalAndRemovesTheTemporaryFile) {
  for (const auto& c : kReplaceFailures) {
    SCOPED_TRACE(c.error);
    TemporaryDirectory directory;
    const std::string path = directory.Write("a.cfg", "old");
    // The temporary calls object lives until the end of this full expression, so it outlasts the
    // replacement that Replace makes from it.
    EXPECT_EQ(Replace(path, "new", FailingReplaceCalls(c)), c.error);
    EXPECT_EQ(ReadFile(path), "old");
    EXPECT_FALSE(Exists(path + ".new"));
  }
}

TEST(FileReplacement, MissingFileIsCreatedWithTheModeAskedForAndAnExistingOneKeepsItsMode) {
  for (const mode_t mode : {0600u, 0644u}) {
    TemporaryDirectory directory;
    const std::string absent = directory / "new.pem";
    const std::string existing = directory.Write("old.pem", "old");
    // 0640 differs from both modes asked for, so an existing file given the requested mode by
    // mistake fails the last check.
    ASSERT_EQ(::chmod(existing.c_str(), 0640), 0);
    for (const std::string& path : {absent, existing}) {
      FileReplacement replacement(path, SystemFileReplaceCalls());
      ASSERT_TRUE(replacement.OpenOrCreate(mode));
      EXPECT_EQ(replacement.had_original(), path == existing);
      EXPECT_EQ(replacement.Commit("new"), 0);
      EXPECT_EQ(ReadFile(path), "new");
      EXPECT_FALSE(Exists(path + ".new"));
    }
    EXPECT_EQ(FileModeOf(absent), mode);
    EXPECT_EQ(FileModeOf(existing), 0640u);
  }
}

TEST(FileReplacement, AFailedCreationLeavesNoFile) {
  for (const auto& c : kReplaceFailures) {
    SCOPED_TRACE(c.error);
    TemporaryDirectory directory;
    const std::string path = directory / "new.pem";
    const FailingReplaceCalls calls(c);
    FileReplacement replacement(path, calls);
    // Opening has to succeed even with the failing calls, so the error under test comes out of
    // Commit.
    ASSERT_TRUE(replacement.OpenOrCreate(0644));
    EXPECT_EQ(replacement.Commit("new"), c.error);
    EXPECT_FALSE(Exists(path));
    EXPECT_FALSE(Exists(path + ".new"));
  }
}

TEST(FileReplacement, AStagedFileReplacesTheOriginalOnlyWhenPublished) {
  TemporaryDirectory directory;
  const std::string path = directory.Write("a.pem", "old");
  {
    // The inner scope ends without Publish, so the destructor alone has to remove the staged file
    // and leave the original as it was.
    FileReplacement abandoned(path, SystemFileReplaceCalls());
    ASSERT_TRUE(abandoned.OpenOrCreate(0600));
    ASSERT_EQ(abandoned.Stage("never"), 0);
    EXPECT_EQ(ReadFile(path), "old");
    // Staged content sits under the temporary name next to the original, which still reads "old"
    // at this point.
    EXPECT_EQ(ReadFile(path + ".new"), "never");
  }
  EXPECT_FALSE(Exists(path + ".new"));
  EXPECT_EQ(ReadFile(path), "old");

  // Both replacements use the same ".new" name, so this one starts only after the abandoned one is
  // gone.
  FileReplacement replacement(path, SystemFileReplaceCalls());
  ASSERT_TRUE(replacement.OpenOrCreate(0600));
  ASSERT_EQ(replacement.Stage("new"), 0);
  EXPECT_EQ(ReadFile(path), "old");
  EXPECT_EQ(replacement.Publish(), 0);
  EXPECT_EQ(ReadFile(path), "new");
  EXPECT_FALSE(Exists(path + ".new"));
}

}  // namespace
}  // namespace NSquemot

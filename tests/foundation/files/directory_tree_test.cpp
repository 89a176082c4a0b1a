/*
 * Creates directory paths and moves directory trees on real temporary folders, then inspects the
 * disk. The tree tests run with targets in two places, so that a move can be tried within one file
 * system and across two. TreeFlushCalls stands in for the platform calls to count folder flushes
 * or make them fail, which shows when sources may be removed and which error is reported.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>

#include "foundation/files/create_directory_path.h"
#include "foundation/files/move_directory_tree.h"
#include "foundation/text/utf.h"
#include "platform/file_moves.h"
#include "read_file.h"
#include "temporary_directory.h"

namespace NSquemot {
namespace {

namespace fs = std::filesystem;
using vantorel::test_support::ReadFile;
using vantorel::test_support::TemporaryDirectory;

std::u16string Wide(const std::string& text) { return ToUtf16(text); }

TEST(CreateDirectoryPath, CreatesEveryDirectoryWithEitherSeparator) {
  TemporaryDirectory dir;
  const std::string cases[] = {
      dir.path() + "\\a\\b\\c",
      dir.path() + "/mixed\\x/y\\",
      dir.path() + "//double//slash",
  };
  for (const auto& path : cases) {
    EXPECT_TRUE(CreateDirectoryPath(Wide(path))) << path;
    std::string native = path;
    // On POSIX a backslash is an ordinary name character, so the check needs the path with
    // slashes.
    std::replace(native.begin(), native.end(), '\\', '/');
    EXPECT_TRUE(fs::is_directory(native)) << path;
    // Directories that already exist count as success.
    EXPECT_TRUE(CreateDirectoryPath(Wide(path))) << "a second call: " << path;
  }
  EXPECT_TRUE(fs::is_directory(dir / "a/b"));
  EXPECT_TRUE(fs::is_directory(dir / "mixed/x"));

  EXPECT_TRUE(CreateDirectoryPath(u"no-separator-here"));
  EXPECT_FALSE(fs::exists("no-separator-here")) << "nothing is created for a bare name";

  std::ofstream(dir / "file") << "x";
  // A regular file stands where a parent directory is needed, so the path cannot be created.
  EXPECT_FALSE(CreateDirectoryPath(Wide(dir / "file\\below")));
}

void WriteFile(const std::string& path, const std::string& content) { std::ofstream(path) << content; }

// The parameter is the folder in which the target's temporary directory is made; the source stays
// in the default place.
class MoveDirectoryTreeTest : public ::testing::TestWithParam<const char*> {};

TEST_P(MoveDirectoryTreeTest, MovesANestedTreeAndKeepsLinksAsLinks) {
  TemporaryDirectory source_parent, outside;
  TemporaryDirectory target_parent(GetParam());
  ASSERT_FALSE(target_parent.path().empty());
  const std::string source = source_parent / "tree", target = target_parent / "tree";
  fs::create_directories(source + "/a/b");
  // The target has to exist before the move; a missing one is an error, as a later test shows.
  fs::create_directories(target);
  WriteFile(source + "/top.txt", "top");
  WriteFile(source + "/a/b/deep.txt", std::string(200000, 'd'));
  // 0640 is not what a new file gets under the usual umask, so finding it on the target proves
  // that the mode was carried over.
  chmod((source + "/a/b/deep.txt").c_str(), 0640);
  WriteFile(outside / "secret.txt", "secret");
  // One link leads to a folder and one to a file, both outside the tree. Following either would
  // drag foreign data into the move.
  ASSERT_EQ(symlink(outside.path().c_str(), (source + "/a/escape").c_str()), 0);
  ASSERT_EQ(symlink((outside / "secret.txt").c_str(), (source + "/secret-link").c_str()), 0);
  WriteFile(target + "/top.txt", "old");  // replaced
  // A sparse file: one byte at the end of 64 MiB.
  constexpr off_t kSparseSize = off_t{64} << 20;
  {
    std::ofstream sparse(source + "/a/sparse.bin", std::ios::binary);
    // Seeking to the last byte and writing only that one gives the file its full size with almost
    // no blocks allocated.
    sparse.seekp(kSparseSize - 1);
    sparse.put('s');
  }

  ASSERT_TRUE(MoveDirectoryTree(Wide(source), Wide(target)));

  // The source folder itself remains; only its content moves.
  EXPECT_TRUE(fs::is_directory(source));
  EXPECT_TRUE(fs::is_empty(source));
  EXPECT_EQ(ReadFile(target + "/top.txt"), "top");
  EXPECT_EQ(ReadFile(target + "/a/b/deep.txt"), std::string(200000, 'd'));
  EXPECT_EQ(fs::status(target + "/a/b/deep.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Across file systems too the holes stay holes.
  struct stat sparse {};
  ASSERT_EQ(stat((target + "/a/sparse.bin").c_str(), &sparse), 0);
  EXPECT_EQ(sparse.st_size, kSparseSize);
  // st_blocks counts units of 512 bytes. A copy with the holes filled in would take 131072 of them
  // for 64 MiB, while the bound of 1 MiB allows fewer than 2048.
  EXPECT_LT(sparse.st_blocks * 512, off_t{1} << 20);
  EXPECT_TRUE(fs::is_symlink(target + "/a/escape"));
  EXPECT_EQ(fs::read_symlink(target + "/a/escape"), outside.path());
  EXPECT_TRUE(fs::is_symlink(target + "/secret-link"));
  // The linked-to data outside the tree is neither moved nor changed.
  EXPECT_EQ(ReadFile(outside / "secret.txt"), "secret");
  EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 1);
  // No temporary is left beside a target.
  for (const auto& entry : fs::recursive_directory_iterator(target))
    EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
}

TEST_P(MoveDirectoryTreeTest, FileBlockedByATargetDirectoryStaysAndTheRestMoves) {
  TemporaryDirectory source, target_parent(GetParam());
  const std::string target = target_parent / "t";
  // The target has a folder under the name of a source file, and a file cannot replace a folder.
  fs::create_directories(target + "/clash");
  WriteFile(source / "clash", "file");
  WriteFile(source / "other", "moved");

  // One blocked entry makes the result false but does not stop the others from moving.
  EXPECT_FALSE(MoveDirectoryTree(Wide(source.path()), Wide(target)));
  EXPECT_EQ(ReadFile(source / "clash"), "file");
  EXPECT_EQ(ReadFile(target + "/other"), "moved");
  EXPECT_FALSE(fs::exists(source / "other"));
}

// Which of the two shares a file system with the source depends on where the default temporary
// folder lies.
INSTANTIATE_TEST_SUITE_P(SameAndOtherFileSystem, MoveDirectoryTreeTest, ::testing::Values("/tmp", "/dev/shm"));

// The layer's calls, counting the flushes of one folder and failing them
// when told to.
class TreeFlushCalls final : public FileMoveCalls {
 public:
  // The folder is remembered by its inode, because Fsync gets a descriptor and no path. It must
  // exist by now: if stat fails, the inode stays 0 and no flush is matched.
  TreeFlushCalls(const std::string& folder, bool fail) : fail_(fail) {
    struct stat status {};
    if (stat(folder.c_str(), &status) == 0) folder_inode_ = status.st_ino;
  }
  int Fsync(int fd) const override {
    struct stat status {};
    if (fstat(fd, &status) == 0 && S_ISDIR(status.st_mode) && status.st_ino == folder_inode_) {
      ++flushes;
      if (fail_) {
        // Set before returning -1, as fsync itself does, so that the caller can report it.
        errno = EIO;
        return -1;
      }
    }
    // Files and other folders are flushed for real.
    return FileMoveCalls::Fsync(fd);
  }

  // Mutable because Fsync is const.
  mutable int flushes = 0;

 private:
  bool fail_;
  ino_t folder_inode_ = 0;
};

TEST(MoveDirectoryTree, AcrossFileSystemsAFolderIsFlushedOnceAndAFailedFlushKeepsEverySource) {
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "the flush fails" : "the flush succeeds");
    TemporaryDirectory source("/dev/shm"), target;
    struct stat source_status {
    }, target_status{};
    ASSERT_EQ(stat(source.path().c_str(), &source_status), 0);
    ASSERT_EQ(stat(target.path().c_str(), &target_status), 0);
    // Within one file system a file can simply be renamed, and the copying this test is about
    // would not happen. A developer's machine may skip it, but CI fails so that the gap is
    // noticed.
    if (source_status.st_dev == target_status.st_dev) {
      const char* ci = std::getenv("CI");
      if (ci != nullptr && std::string(ci) == "true") FAIL() << "/dev/shm and the test folder are one file system";
      GTEST_SKIP() << "/dev/shm and the test folder are one file system";
    }
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) WriteFile(source / name, name);
    const TreeFlushCalls calls(target.path(), fail);

    EXPECT_EQ(MoveDirectoryTree(Wide(source.path()), Wide(target.path()), calls), !fail);
    // The count is one in both rounds: the flush is shared by all three files and is not tried
    // again after a failure.
    EXPECT_EQ(calls.flushes, 1) << "one flush for the folder's three files";
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
      EXPECT_EQ(ReadFile(target / name), name);
      // Without the flush the copies may not be on the disk yet: the
      // sources stay.
      EXPECT_EQ(fs::exists(source / name), fail) << name;
    }
    for (const auto& entry : fs::directory_iterator(target.path()))
      EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
  }
}

TEST(MoveDirectoryTree, MissingSourceOrTargetFails) {
  TemporaryDirectory dir;
  EXPECT_FALSE(MoveDirectoryTree(Wide(dir / "missing"), Wide(dir.path())));
  EXPECT_FALSE(MoveDirectoryTree(Wide(dir.path()), Wide(dir / "missing")));
}

TEST(MoveDirectoryTree, ReportsTheErrorOfTheFirstFailedStep) {
  const struct {
    // Shown in the trace when a case fails.
    const char* name;
    // Prepares source and target; answers the source and target paths.
    std::function<std::pair<std::string, std::string>(TemporaryDirectory&, TemporaryDirectory&)> prepare;
    bool fail_flush;
    int error;
  } kCases[] = {
      {"everything moves",
       [](TemporaryDirectory& source, TemporaryDirectory& target) {
         WriteFile(source / "a.txt", "a");
         return std::make_pair(source.path(), target.path());
       },
       false, 0},
      {"no source",
       [](TemporaryDirectory& source, TemporaryDirectory& target) {
         return std::make_pair(source / "missing", target.path());
       },
       false, ENOENT},
      {"no target",
       [](TemporaryDirectory& source, TemporaryDirectory& target) {
         return std::make_pair(source.path(), target / "missing");
       },
       false, ENOENT},
      {"a file over a folder",
       [](TemporaryDirectory& source, TemporaryDirectory& target) {
         // Mirrors rename, which reports EISDIR when a file would replace a folder and ENOTDIR in
         // the opposite case below.
         WriteFile(source / "x", "file");
         fs::create_directory(target / "x");
         return std::make_pair(source.path(), target.path());
       },
       false, EISDIR},
      {"a folder over a file",
       [](TemporaryDirectory& source, TemporaryDirectory& target) {
         fs::create_directory(source / "x");
         WriteFile(target / "x", "file");
         return std::make_pair(source.path(), target.path());
       },
       false, ENOTDIR},
      {"the target's flush fails",
       [](TemporaryDirectory& source, TemporaryDirectory& target) {
         // Both folders are in the default place here, unlike in the test above, and the flush
         // failure must be reported all the same.
         WriteFile(source / "a.txt", "a");
         return std::make_pair(source.path(), target.path());
       },
       true, EIO},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.name);
    TemporaryDirectory source, target;
    const auto [from, to] = test.prepare(source, target);
    // Watches the temporary target folder and not the path under test, which may be missing.
    const TreeFlushCalls calls(target.path(), test.fail_flush);
    // Starts at a value no case expects, so a successful move has to store 0 itself.
    int error = -1;
    EXPECT_EQ(MoveDirectoryTree(Wide(from), Wide(to), error, calls), test.error == 0);
    EXPECT_EQ(error, test.error);
  }
}

}  // namespace
}  // namespace NSquemot

// Moves that never lose a file: the no-replace move keeps an existing target,
// a move across file systems keeps content, size and mode and leaves no
// temporary, and a failure at any step leaves the source whole.
#include "platform/file_moves.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "read_file.h"
#include "temporary_directory.h"

namespace NSquemot {
namespace {

using vantorel::test_support::ReadFile;
using vantorel::test_support::TemporaryDirectory;

// Names the step of a move that FailingMoveCalls breaks; kNone lets every call through.
enum class MoveStep { kNone, kWrite, kFsync, kRename, kUnlink };

// Forwards each call to the real FileMoveCalls except the chosen step, which fails with EIO. The
// test expects that same error back from the copy, so a swallowed or replaced errno would show.
class FailingMoveCalls final : public FileMoveCalls {
 public:
  explicit FailingMoveCalls(MoveStep step) : step_(step) {}
  ssize_t CopyRange(int from, off_t from_offset, int to, off_t to_offset, std::size_t size) const override {
    // kWrite breaks both CopyRange and Write. If only one of them failed, the content could still
    // arrive by the other way.
    if (step_ == MoveStep::kWrite) return Fail();
    return FileMoveCalls::CopyRange(from, from_offset, to, to_offset, size);
  }
  ssize_t Write(int fd, const void* data, std::size_t size, off_t offset) const override {
    if (step_ == MoveStep::kWrite) return Fail();
    return FileMoveCalls::Write(fd, data, size, offset);
  }
  int Fsync(int fd) const override { return step_ == MoveStep::kFsync ? Fail() : FileMoveCalls::Fsync(fd); }
  int Rename(int from_folder, const char* from, int to_folder, const char* to, unsigned flags) const override {
    return step_ == MoveStep::kRename ? Fail() : FileMoveCalls::Rename(from_folder, from, to_folder, to, flags);
  }
  int Unlink(int folder, const char* name) const override {
    return step_ == MoveStep::kUnlink ? Fail() : FileMoveCalls::Unlink(folder, name);
  }

 private:
  // Fails the way a system call does, with -1 and the reason in errno.
  static int Fail() {
    errno = EIO;
    return -1;
  }
  MoveStep step_;
};

// File systems that cannot copy inside the kernel: the copy goes through
// the buffer.
class BufferedMoveCalls final : public FileMoveCalls {
 public:
  ssize_t CopyRange(int /*from*/, off_t /*from_offset*/, int /*to*/, off_t /*to_offset*/,
                    std::size_t /*size*/) const override {
    // No byte is copied here, so the content can only arrive through the inherited Write.
    errno = EINVAL;
    return -1;
  }
};

// True only when CI is exactly "true". The tests that need two file systems then fail instead of
// being skipped, so their coverage cannot vanish unnoticed on a build machine.
bool MovesRunInCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// Paths with the same st_dev are on one file system. If stat fails, the test is marked as failed
// and the device is 0.
dev_t MovedDeviceOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_dev;
}

// A folder on tmpfs and one in the build tree: two file systems.
struct TwoFileSystems {
  TemporaryDirectory memory{"/dev/shm"};
  TemporaryDirectory disk{VANTOREL_BINARY_DIR};
  // False where /dev/shm shares a device with the build tree. A plain rename would then be enough
  // and the copying code would not run, so the tests of that code check this first.
  bool apart() const { return MovedDeviceOf(memory.path()) != MovedDeviceOf(disk.path()); }
};

// Lists each entry whatever its name, hidden ones included, so a temporary left behind shows up
// without the test knowing what it is called. The order is unspecified, which does not matter for
// the lists of at most one name expected below.
std::vector<std::string> MovedNamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

mode_t MovedModeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  return status.st_mode & 07777;
}

TEST(FileMoves, NoReplaceRefusesAnExistingTargetAndKeepsBoth) {
  TwoFileSystems places;
  // Within tmpfs, and from tmpfs into the build tree.
  for (const TemporaryDirectory* target : {&places.memory, &places.disk}) {
    SCOPED_TRACE(target->path());
    const std::string from = places.memory.Write("from.txt", "new");
    const std::string to = target->Write("to.txt", "old");
    EXPECT_EQ(MoveFileNoReplace(from.c_str(), to.c_str()), EEXIST);
    EXPECT_EQ(ReadFile(from), "new");
    EXPECT_EQ(ReadFile(to), "old");
    // The same pair of files now moves, which shows that the existing target was the only reason
    // for the refusal.
    EXPECT_EQ(MoveFileReplace(from.c_str(), to.c_str()), 0);
    EXPECT_EQ(ReadFile(to), "new");
    EXPECT_FALSE(std::filesystem::exists(from));
    std::filesystem::remove(to);
  }
}

TEST(FileMoves, AcrossFileSystemsKeepContentSizeAndModeAndLeaveNoTemporary) {
  TwoFileSystems places;
  if (!places.apart()) {
    if (MovesRunInCi()) FAIL() << "tmpfs and the build tree are one file system here";
    GTEST_SKIP() << "tmpfs and the build tree are one file system here";
  }
  // The odd 17 bytes make the last chunk a partial one for any power-of-two buffer size.
  std::string content(3 * 1024 * 1024 + 17, '\0');
  // The pattern repeats every 251 bytes, which does not line up with power-of-two chunks, so a
  // chunk written at the wrong offset is noticed. For example, byte 0 holds 0 while byte 4096
  // holds 4096 * 7 % 251 = 58.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  const BufferedMoveCalls buffered;
  const struct {
    const char* what;
    const FileMoveCalls& calls;
    bool replace;
  } cases[] = {
      {"no replace, copied in the kernel", SystemFileMoveCalls(), false},
      {"replace, copied in the kernel", SystemFileMoveCalls(), true},
      {"no replace, copied through the buffer", buffered, false},
      {"replace, copied through the buffer", buffered, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool replace = c.replace;
    const std::string from = places.memory.Write("from.bin", content);
    // The mode is set explicitly so that the check below can tell a mode carried over from the
    // source from a default one.
    ASSERT_EQ(::chmod(from.c_str(), 0640), 0);
    const std::string to = places.disk / "to.bin";
    if (replace) (void)places.disk.Write("to.bin", "old");
    EXPECT_EQ(replace ? MoveFileReplace(from.c_str(), to.c_str(), c.calls)
                      : MoveFileNoReplace(from.c_str(), to.c_str(), c.calls),
              0);
    EXPECT_EQ(ReadFile(to), content);
    EXPECT_EQ(MovedModeOf(to), 0640u);
    EXPECT_FALSE(std::filesystem::exists(from));
    // Exactly one name may remain; a leftover temporary would be a second one.
    EXPECT_EQ(MovedNamesIn(places.disk.path()), std::vector<std::string>{"to.bin"});
    std::filesystem::remove(to);
  }
}

TEST(FileMoves, AFailedStepAcrossFileSystemsLeavesTheSourceWholeAndNoTemporary) {
  TwoFileSystems places;
  if (!places.apart()) {
    if (MovesRunInCi()) FAIL() << "tmpfs and the build tree are one file system here";
    GTEST_SKIP() << "tmpfs and the build tree are one file system here";
  }
  const struct {
    MoveStep step;
    const char* what;
    bool target_made;  // the copy was in place when the step failed
  } cases[] = {
      {MoveStep::kWrite, "write", false},
      {MoveStep::kFsync, "fsync", false},
      {MoveStep::kRename, "rename", false},
      {MoveStep::kUnlink, "unlink", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string from = places.memory.Write("from.txt", "whole content");
    const std::string to = places.disk / "to.txt";
    const FailingMoveCalls calls(c.step);
    // The same-system rename is the first call: let the failure reach the copy.
    const int folder_from = ::open(places.memory.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int folder_to = ::open(places.disk.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // CopyFileAcross is called directly, with open folders and bare names. Through
    // MoveFileNoReplace the kRename case would already fail at the first rename, before anything
    // was copied.
    EXPECT_EQ(CopyFileAcross(folder_from, "from.txt", folder_to, "to.txt", false, calls), EIO);
    ::close(folder_from);
    ::close(folder_to);
    EXPECT_EQ(ReadFile(from), "whole content");
    // A failed unlink comes after the copy has reached its final name, so source and target both
    // exist and EIO is still reported. The earlier failures must leave the target folder empty.
    EXPECT_EQ(MovedNamesIn(places.disk.path()),
              c.target_made ? std::vector<std::string>{"to.txt"} : std::vector<std::string>{});
    // Only the unlink case has a file to remove here; for the others the call does nothing.
    std::filesystem::remove(to);
  }
}

TEST(FileMoves, ASparseFileOverFourGibibytesKeepsItsSize) {
  TwoFileSystems places;
  if (!places.apart()) {
    if (MovesRunInCi()) FAIL() << "tmpfs and the build tree are one file system here";
    GTEST_SKIP() << "tmpfs and the build tree are one file system here";
  }
  // The cast comes before the shift because 4 << 30 overflows an int. The size is 4294967301,
  // which cut to 32 bits would be 5, so a size or offset kept in too narrow a type is caught.
  const off_t size = (off_t{4} << 30) + 5;
  const std::string from = places.memory / "sparse";
  {
    const int fd = ::open(from.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
    // Writing at size - 4 makes the file end exactly at size and leaves a hole after "head". Only
    // 8 bytes are really written.
    ASSERT_EQ(::pwrite(fd, "tail", 4, size - 4), 4);
    ::close(fd);
  }
  const std::string to = places.disk / "sparse";
  ASSERT_EQ(MoveFileNoReplace(from.c_str(), to.c_str()), 0);
  struct stat status {};
  ASSERT_EQ(::stat(to.c_str(), &status), 0);
  EXPECT_EQ(status.st_size, size);
  // Five zeroed bytes for a read of four, so the text stays terminated for the comparison.
  char end[5] = {};
  const int fd = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::pread(fd, end, 4, size - 4), 4);
  ::close(fd);
  EXPECT_STREQ(end, "tail");
  // st_blocks counts units of 512 bytes. The 64 MiB limit leaves room for file system overhead,
  // while a copy with its holes filled in would take over 4 GiB.
  EXPECT_LT(status.st_blocks * 512, off_t{64} << 20);  // the holes stayed holes
}

}  // namespace
}  // namespace NSquemot

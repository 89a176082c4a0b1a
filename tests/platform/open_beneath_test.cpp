// Containment under a root: every path and link that would leave the root is
// refused, links that stay inside are followed, and the component walk used
// where the kernel refuses openat2 gives the kernel's answers.
#include "platform/open_beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "read_file.h"
#include "temporary_directory.h"

namespace NSquemot {
namespace {

using vantorel::test_support::ReadFile;
using vantorel::test_support::TemporaryDirectory;

// Writes a file below `top`, making the folders on its way.
void PutBeneathFile(const TemporaryDirectory& top, const std::string& name, std::string_view content) {
  // Folders that already exist are no error here, so files may share parents and be put in any
  // order.
  std::filesystem::create_directories(std::filesystem::path(top / name).parent_path());
  (void)top.Write(name, content);
}

// openat2 as a kernel without it, or a container's filter, answers.
class RefusingBeneathCalls final : public BeneathCalls {
 public:
  explicit RefusingBeneathCalls(int error) : error_(error) {}
  int OpenAt2(int /*folder*/, const char* /*path*/, open_how* /*how*/) const override {
    errno = error_;
    return -1;
  }

 private:
  int error_;
};

const RefusingBeneathCalls kBeneathWithoutKernel(ENOSYS);
const RefusingBeneathCalls kBeneathFiltered(EPERM);

struct BeneathWay {
  const char* name;
  const BeneathCalls* calls;
};

// The tests that touch the file system run once for each entry against the same expected values,
// so a difference between the kernel's answer and the walk's shows up as a failure traced with
// `name`.
const BeneathWay kBeneathWays[] = {
    {"openat2", &SystemBeneathCalls()},
    {"walk after ENOSYS", &kBeneathWithoutKernel},
    {"walk after EPERM", &kBeneathFiltered},
};

// root/ holds the files and links below; a sentinel lies beside the root.
class BeneathWorld {
 public:
  // The files come first because they create root/ and root/sub, in which the links are then
  // placed. A link's target is not checked when it is made, so the looping and dangling ones need
  // no special care. The root is opened last, once it is complete.
  BeneathWorld() {
    PutBeneathFile(top_, "outside.txt", "sentinel");
    PutBeneathFile(top_, "outside/f", "sentinel");
    PutBeneathFile(top_, "root/a.txt", "a");
    PutBeneathFile(top_, "root/sub/b.txt", "b");
    PutBeneathFile(top_, "root/sub/deeper/c.txt", "c");
    Link("../a.txt", "sub/in");
    Link("sub", "dirlink");
    Link("deeper/../b.txt", "sub/round");
    Link("../outside.txt", "out");
    // A relative target counts from the folder holding the link. From root/sub,
    // "../../outside.txt" climbs to root and then above it, while "../a.txt" in sub/in climbs only
    // to root and stays inside.
    Link("../../outside.txt", "sub/out");
    Link("../outside", "outdir");
    Link(top_ / "root/a.txt", "abs");
    Link("/proc/self/fd/0", "magic");
    // The link names itself, so following it never ends. The expected answer is ELOOP.
    Link("loop", "loop");
    Link("missing", "dangling");
    root_ = OpenFolder(top_ / "root");
    EXPECT_GE(root_, 0);
  }
  // The body runs before the members are destroyed, so the descriptor is closed before `top_`
  // goes.
  ~BeneathWorld() { ::close(root_); }
  // A copy would close the same descriptor a second time.
  BeneathWorld(const BeneathWorld&) = delete;
  BeneathWorld& operator=(const BeneathWorld&) = delete;

  int root() const { return root_; }
  // Paths count from the temporary folder and not from the root, so that tests can look at the
  // sentinels too: inside files need the "root/" prefix.
  std::string operator/(std::string_view name) const { return top_ / name; }

 private:
  void Link(const std::string& target, const std::string& name) const {
    EXPECT_EQ(::symlink(target.c_str(), (top_ / ("root/" + name)).c_str()), 0) << name;
  }

  TemporaryDirectory top_;
  int root_ = -1;
};

// The content read through the descriptor, or "errno N".
std::string ReadBeneath(const BeneathWorld& world, std::string_view path, const BeneathCalls& calls) {
  const int fd = OpenBeneath(world.root(), path, BeneathOpen::kRead, 0, calls);
  if (fd < 0) return "errno " + std::to_string(errno);
  // The longest content in this world is "sentinel" with 8 bytes, so one read into 64 bytes takes
  // a whole file.
  std::string content(64, '\0');
  const ssize_t got = ::read(fd, content.data(), content.size());
  ::close(fd);
  // Cuts the padding off down to the bytes read. A failed read gives an empty string, which
  // matches no expected value.
  content.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return content;
}

std::string BeneathErrno(int error) { return "errno " + std::to_string(error); }

TEST(OpenBeneath, ReadsInsideAndRefusesEveryWayOut) {
  const struct {
    // A view with an explicit length keeps a zero byte inside the path. The row of length 11
    // counts 5 for "a.txt", 1 for the zero byte and 5 for "/../x". Read as a C string it would end
    // after "a.txt" and open that file, so EINVAL shows that the whole view is examined.
    std::string_view path;
    std::string expected;
  } cases[] = {
      {"a.txt", "a"},
      {"sub/b.txt", "b"},
      {"sub\\b.txt", "b"},
      {"sub//./b.txt", "b"},
      {"sub/in", "a"},         // a link inside, climbing within the root
      {"dirlink/b.txt", "b"},  // a folder link inside
      {"dirlink\\deeper\\c.txt", "c"},
      {"sub/round", "b"},
      {"../x", BeneathErrno(EXDEV)},
      {"a/../../x", BeneathErrno(EXDEV)},
      {"sub/../a.txt", BeneathErrno(EXDEV)},  // any climb, even one that stays inside
      {"..\\x", BeneathErrno(EXDEV)},
      {"/etc/passwd", BeneathErrno(EXDEV)},
      {"\\etc\\passwd", BeneathErrno(EXDEV)},
      {"C:\\x", BeneathErrno(EXDEV)},
      {"c:x", BeneathErrno(EXDEV)},
      {std::string_view("a.txt\0/../x", 11), BeneathErrno(EINVAL)},
      {"out", BeneathErrno(EXDEV)},
      {"sub/out", BeneathErrno(EXDEV)},
      {"outdir/f", BeneathErrno(EXDEV)},
      {"abs", BeneathErrno(EXDEV)},  // absolute links are refused even when they point inside
      {"magic", BeneathErrno(EXDEV)},
      {"loop", BeneathErrno(ELOOP)},
      {"dangling", BeneathErrno(ENOENT)},
      {"missing.txt", BeneathErrno(ENOENT)},
      {"a.txt/x", BeneathErrno(ENOTDIR)},
      {"a.txt/", BeneathErrno(ENOTDIR)},
  };
  // One world serves all the ways because these cases only read.
  BeneathWorld world;
  for (const BeneathWay& way : kBeneathWays) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(way.name) + ": " + std::string(c.path));
      EXPECT_EQ(ReadBeneath(world, c.path, *way.calls), c.expected);
    }
  }
  EXPECT_EQ(ReadFile(world / "outside.txt"), "sentinel");
}

TEST(OpenBeneath, TheRootItselfOpensAsAFolder) {
  BeneathWorld world;
  for (const BeneathWay& way : kBeneathWays) {
    // An empty path means the root itself when opening with kPath, while creating a file or folder
    // with an empty path gives EINVAL in the tests below.
    for (const std::string_view path : {"", ".", "./", "sub/deeper/"}) {
      SCOPED_TRACE(std::string(way.name) + ": " + std::string(path));
      const int fd = OpenBeneath(world.root(), path, BeneathOpen::kPath, 0, *way.calls);
      ASSERT_GE(fd, 0) << errno;
      struct stat status {};
      EXPECT_EQ(::fstat(fd, &status), 0);
      EXPECT_TRUE(S_ISDIR(status.st_mode));
      ::close(fd);
    }
  }
}

TEST(OpenBeneath, CreatesExclusivelyAndNeverThroughALink) {
  const struct {
    const char* path;
    int error;          // 0: created
    const char* where;  // the file the creation made, below the temporary folder
  } cases[] = {
      {"new.txt", 0, "root/new.txt"}, {"dirlink/new.txt", 0, "root/sub/new.txt"},
      {"a.txt", EEXIST, nullptr},     {"sub/in", EEXIST, nullptr},
      {"out", EEXIST, nullptr},       {"dangling", EEXIST, nullptr},  // a link pointing nowhere is not created through
      {"outdir/new", EXDEV, nullptr}, {"../new", EXDEV, nullptr},
      {"", EINVAL, nullptr},          {"sub/", EISDIR, nullptr},
  };
  for (const BeneathWay& way : kBeneathWays) {
    // Each way gets a fresh world, since the rows create files: a new.txt left by the first way
    // would make the next one answer EEXIST.
    BeneathWorld world;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(way.name) + ": " + c.path);
      const int fd = OpenBeneath(world.root(), c.path, BeneathOpen::kCreateExclusive, 0640, *way.calls);
      // errno is saved at once, before the checks and file calls that follow can change it.
      const int error = fd < 0 ? errno : 0;
      EXPECT_EQ(error, c.error);
      if (fd >= 0) {
        EXPECT_EQ(::write(fd, "new", 3), 3);
        ::close(fd);
        EXPECT_EQ(ReadFile(world / c.where), "new");
        struct stat status {};
        EXPECT_EQ(::stat((world / c.where).c_str(), &status), 0);
        // The exact mode holds only if the process umask clears none of its bits. The common 022
        // takes nothing from 0640.
        EXPECT_EQ(status.st_mode & 0777, 0640u);
      }
    }
    // "../new" would land here and "outdir/new" in outside/, so these two checks look where an
    // escaped creation would have left its file.
    EXPECT_FALSE(std::filesystem::exists(world / "new"));
    EXPECT_FALSE(std::filesystem::exists(world / "outside/new"));
    EXPECT_EQ(ReadFile(world / "outside.txt"), "sentinel");
    EXPECT_EQ(ReadFile(world / "root/a.txt"), "a");
  }
}

TEST(OpenBeneath, MakesAndListsFoldersInsideOnly) {
  for (const BeneathWay& way : kBeneathWays) {
    SCOPED_TRACE(way.name);
    BeneathWorld world;
    // The name combines a backslash separator with a folder link, and the folder appears in
    // root/sub. The error number is the return value here, unlike OpenBeneath, which returns a
    // negative descriptor and sets errno.
    EXPECT_EQ(MakeFolderBeneath(world.root(), "dirlink\\made", 0750, *way.calls), 0);
    EXPECT_TRUE(std::filesystem::is_directory(world / "root/sub/made"));
    // The same folder reached by its real name, so it already exists.
    EXPECT_EQ(MakeFolderBeneath(world.root(), "sub/made", 0750, *way.calls), EEXIST);
    EXPECT_EQ(MakeFolderBeneath(world.root(), "outdir/made", 0750, *way.calls), EXDEV);
    EXPECT_EQ(MakeFolderBeneath(world.root(), "../made", 0750, *way.calls), EXDEV);
    EXPECT_EQ(MakeFolderBeneath(world.root(), "", 0750, *way.calls), EINVAL);
    EXPECT_FALSE(std::filesystem::exists(world / "outside/made"));

    std::vector<std::string> names;
    EXPECT_EQ(ListBeneath(world.root(), "dirlink", names, *way.calls), 0);
    // A folder is read in no fixed order, so the names are sorted before comparing. The list
    // includes "made" from above and the links by their own names, wherever they point.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"b.txt", "deeper", "in", "made", "out", "round"}));
    EXPECT_EQ(ListBeneath(world.root(), "outdir", names, *way.calls), EXDEV);
    EXPECT_EQ(ListBeneath(world.root(), "a.txt", names, *way.calls), ENOTDIR);
  }
}

TEST(OpenBeneath, TheParentOfALeafIsResolvedAndTheLeafIsNot) {
  for (const BeneathWay& way : kBeneathWays) {
    SCOPED_TRACE(way.name);
    BeneathWorld world;
    std::string leaf;
    // "dirlink" is followed to root/sub, and the last part comes back in `leaf` as a plain name
    // without being followed. The caller owns the returned descriptor and has to close it.
    const int parent = OpenParentBeneath(world.root(), "dirlink/out", leaf, *way.calls);
    ASSERT_GE(parent, 0);
    EXPECT_EQ(leaf, "out");
    // Removing the leaf removes the link, never what it points at.
    EXPECT_EQ(::unlinkat(parent, leaf.c_str(), 0), 0);
    ::close(parent);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(world / "root/sub/out")));
    EXPECT_EQ(ReadFile(world / "outside.txt"), "sentinel");
    // The link here is in the parent part of the path, so it is resolved and refused, whereas a
    // link in the last place was accepted above.
    EXPECT_LT(OpenParentBeneath(world.root(), "outdir/f", leaf, *way.calls), 0);
    EXPECT_EQ(errno, EXDEV);
  }
}

TEST(OpenBeneath, ErrorsHaveTexts) {
  EXPECT_STREQ(DescribeBeneathError(EXDEV), "the path leads out of its root folder");
  EXPECT_STREQ(DescribeBeneathError(EINVAL), "the path is not a relative path");
  // EIO gets the general wording, while the two errors above have texts of their own.
  EXPECT_STREQ(DescribeBeneathError(EIO), "the path cannot be opened");
}

// One thread swaps a folder for a link leading out while another opens a
// file beneath it: no open ever reads the sentinel outside.
TEST(OpenBeneath, ASwappedFolderNeverLeadsOut) {
  for (const BeneathWay& way : kBeneathWays) {
    SCOPED_TRACE(way.name);
    TemporaryDirectory top;
    PutBeneathFile(top, "outside/f", "sentinel");
    PutBeneathFile(top, "root/d/f", "inside");
    // After a swap, "d" is this link and "d/f" names outside/f. The exchange is atomic, so "d"
    // exists at every moment, either as the folder or as the link.
    ASSERT_EQ(::symlink("../outside", (top / "root/swap").c_str()), 0);
    const int root = OpenFolder(top / "root");
    ASSERT_GE(root, 0);
    std::atomic<bool> done{false};
    std::thread swapper([&] {
      while (!done.load()) {
        (void)::renameat2(root, "d", root, "swap", RENAME_EXCHANGE);
      }
    });
    int inside = 0;
    int outside = 0;
    for (int i = 0; i < 10000; ++i) {
      const int fd = OpenBeneath(root, "d/f", BeneathOpen::kRead, 0, *way.calls);
      // A refused open is expected whenever the link is in place, so it counts for neither side.
      if (fd < 0) continue;
      char text[16] = {};
      // Reading one byte less than the zeroed buffer holds keeps a terminating zero, so `text` can
      // be compared as a string.
      const ssize_t got = ::read(fd, text, sizeof text - 1);
      ::close(fd);
      if (got > 0 && std::string(text) == "sentinel") ++outside;
      if (got > 0 && std::string(text) == "inside") ++inside;
    }
    // The thread is stopped and joined before the root is closed, because it still renames through
    // that descriptor. No ASSERT may stand between its start and the join: returning early would
    // destroy a joinable thread, which ends the process.
    done.store(true);
    swapper.join();
    ::close(root);
    EXPECT_EQ(outside, 0);
    // Without at least one successful read, finding no sentinel would prove nothing.
    EXPECT_GT(inside, 0);
  }
}

}  // namespace
}  // namespace NSquemot

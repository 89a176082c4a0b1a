// The Delete Files job's tree delete: the cut-off, the dot directories, the
// directories it removes, symbolic links (removed, never followed) and the
// answers for a missing directory and for a file.
#include "server_core/files/delete_directory_tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "foundation/text/utf.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using test_support::TemporaryDirectory;

// File times count steps of 100 nanoseconds, ten million to the second.
constexpr uint64_t kTicksPerSecond = 10000000;
constexpr int64_t kOld = 1000000000;     // 2001
constexpr int64_t kCutOff = 1500000000;  // 2017
constexpr int64_t kNew = 1700000000;     // 2023

// Shifts Unix seconds to the file-time scale: 0 gives kFileTimeUnixEpoch itself and 1 gives
// 10000000 more. The cast to unsigned comes before the product, so the seconds must not be
// negative.
uint64_t FileTimeOfSeconds(int64_t seconds) {
  return kFileTimeUnixEpoch + static_cast<uint64_t>(seconds) * kTicksPerSecond;
}

void SetTime(const fs::path& path, int64_t seconds);

// Creates a one-byte file with a chosen age, along with the directories above it.
void WriteFile(const fs::path& path, int64_t seconds) {
  // An output stream does not create directories, and its failure to open would pass silently
  // here.
  fs::create_directories(path.parent_path());
  // The stream is a temporary and closes at the end of this statement. The byte is therefore
  // written before SetTime runs; a later flush would set the modification time to the present.
  std::ofstream(path) << "x";
  SetTime(path, seconds);
}

// Returns void because ASSERT_EQ leaves the function with a plain return. A failure ends this
// helper and marks the test failed, but the test itself goes on.
void SetTime(const fs::path& path, int64_t seconds) {
  // The first entry is the access time and the second the modification time; both get the same
  // whole second.
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  // Without AT_SYMLINK_NOFOLLOW a link's target would get the time. The test that ages a link
  // needs the link's own time changed.
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Every path below `root`, relative, directories with a trailing '/'.
std::set<std::string> Listing(const fs::path& root) {
  std::set<std::string> names;
  // By default the iterator does not enter directories through symbolic links, so a link shows up
  // as one name without the contents of its target.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string name = fs::relative(it->path(), root).string();
    // is_directory looks through a link, so the second test is needed to list a link to a
    // directory without the slash.
    if (it->is_directory() && !it->is_symlink()) name += '/';
    names.insert(name);
  }
  return names;
}

bool Delete(const fs::path& root, bool recurse, bool remove_emptied, std::optional<uint64_t> cut_off, bool* emptied) {
  return DeleteDirectoryTree(NSquemot::ToUtf16(root.string()), recurse, remove_emptied, cut_off, emptied);
}

TEST(DeleteDirectoryTree, KeepsOnlyThePathToANewerFileAndTheDotDirectories) {
  TemporaryDirectory directory;
  const fs::path root = directory.path();
  WriteFile(root / "top.txt", kOld);
  WriteFile(root / "a/b/c/new.txt", kNew);
  WriteFile(root / "a/b/c/old.txt", kOld);
  WriteFile(root / "a/b/old.txt", kOld);
  WriteFile(root / "a/side/d/old.txt", kOld);
  WriteFile(root / "e/old.txt", kOld);
  WriteFile(root / ".hidden/old.txt", kOld);
  WriteFile(root / "a/.cache/old.txt", kOld);
  WriteFile(root / ".dotfile", kOld);  // a file, whatever its name

  // Starts as the opposite of the expected answer, so the check fails if the call does not write
  // it.
  bool emptied = true;
  EXPECT_TRUE(Delete(root, true, true, FileTimeOfSeconds(kCutOff), &emptied));
  EXPECT_FALSE(emptied);
  const std::set<std::string> expected = {
      "a/", "a/b/", "a/b/c/", "a/b/c/new.txt", ".hidden/", ".hidden/old.txt", "a/.cache/", "a/.cache/old.txt"};
  EXPECT_EQ(Listing(root), expected);
  EXPECT_TRUE(fs::is_directory(root));  // the top directory stays
}

// Each row starts from the same four files, an old and a new one at the top and the same pair in
// sub, and varies the switches and the cut-off.
TEST(DeleteDirectoryTree, TheSwitchesAndTheCutOffAsATable) {
  struct Case {
    const char* label;
    bool recurse;
    bool remove_emptied;
    std::optional<int64_t> cut_off;
    std::set<std::string> left;
    bool emptied;
  };
  // In the first row sub is not entered and does not count against the emptied answer, which is
  // true. In the second row sub was entered and kept, so the answer is false. The fourth row sets
  // the cut-off to the exact time of new.txt, which stays: only files older than the cut-off are
  // deleted.
  const Case cases[] = {
      {"no cut-off, no recursion", false, false, std::nullopt, {"sub/", "sub/old.txt", "sub/new.txt"}, true},
      {"recursion keeps the emptied directory", true, false, std::nullopt, {"sub/"}, false},
      {"recursion removes the emptied directory", true, true, std::nullopt, {}, true},
      {"a file at the cut-off stays", false, false, kNew, {"new.txt", "sub/", "sub/old.txt", "sub/new.txt"}, false},
      {"cut-off with recursion", true, true, kCutOff, {"new.txt", "sub/", "sub/new.txt"}, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    TemporaryDirectory directory;
    const fs::path root = directory.path();
    WriteFile(root / "old.txt", kOld);
    WriteFile(root / "new.txt", kNew);
    WriteFile(root / "sub/old.txt", kOld);
    WriteFile(root / "sub/new.txt", kNew);
    // Seeded with the wrong answer, so that an unwritten flag fails in each row.
    bool emptied = !test.emptied;
    // No cut-off is passed on as such and is not turned into time 0. Without one, files go
    // whatever their age.
    const std::optional<uint64_t> cut_off =
        test.cut_off.has_value() ? std::optional<uint64_t>(FileTimeOfSeconds(*test.cut_off)) : std::nullopt;
    EXPECT_TRUE(Delete(root, test.recurse, test.remove_emptied, cut_off, &emptied));
    EXPECT_EQ(Listing(root), test.left);
    EXPECT_EQ(emptied, test.emptied);
  }
}

TEST(DeleteDirectoryTree, SymbolicLinksAreRemovedAndNeverFollowed) {
  TemporaryDirectory outside;
  WriteFile(fs::path(outside.path()) / "keep/precious.txt", kOld);
  TemporaryDirectory directory;
  const fs::path root = directory.path();
  WriteFile(root / "inner/old.txt", kOld);
  fs::create_directory_symlink(fs::path(outside.path()) / "keep", root / "to_outside");
  fs::create_directories(root / "holder");
  // This link leads to a directory inside the tree, the one above to a directory outside it, and
  // the one below to nothing. A link can be created before its target exists.
  fs::create_directory_symlink(root / "inner", root / "holder/to_inner");
  fs::create_symlink(root / "missing", root / "dangling");

  // Recursion without removal: the links go, the directories they name are
  // reached only by their own path.
  bool emptied = false;
  EXPECT_TRUE(Delete(root, true, false, std::nullopt, &emptied));
  EXPECT_TRUE(fs::exists(fs::path(outside.path()) / "keep/precious.txt"));
  // inner/old.txt was deleted by way of inner itself. Both directories remain, though empty,
  // because their removal is switched off.
  const std::set<std::string> expected = {"inner/", "holder/"};
  EXPECT_EQ(Listing(root), expected);
}

TEST(DeleteDirectoryTree, ALinkIntoTheTreeIsNotDescendedBeforeItsTarget) {
  TemporaryDirectory directory;
  const fs::path root = directory.path();
  WriteFile(root / "keep/new.txt", kNew);
  fs::create_directories(root / "links");
  fs::create_directory_symlink(root / "keep", root / "links/to_keep");
  // A link just created carries the present time and would be newer than the cut-off. It has to be
  // aged after its creation to qualify for deletion.
  SetTime(root / "links/to_keep", kOld);
  // The cut-off keeps new.txt. The old link is deleted and its directory
  // emptied; were the link followed as a directory, it would hold new.txt
  // and stay.
  EXPECT_TRUE(Delete(root, true, true, FileTimeOfSeconds(kCutOff), nullptr));
  // Once the link is gone, links is empty and goes too. The call also has to accept a null pointer
  // for the emptied answer, as passed here.
  const std::set<std::string> expected = {"keep/", "keep/new.txt"};
  EXPECT_EQ(Listing(root), expected);
}

// Success and the emptied answer are separate: a missing directory counts as a success, yet in
// each of the three rows the flag must end as false.
TEST(DeleteDirectoryTree, TheTopDirectoryItselfAsATable) {
  TemporaryDirectory directory;
  const fs::path file = directory.Write("plain.txt", "x");
  const fs::path target = directory.path() + std::string("/target");
  fs::create_directories(target);
  WriteFile(target / "old.txt", kOld);
  fs::create_directory_symlink(target, fs::path(directory.path()) / "top_link");
  struct Case {
    const char* label;
    fs::path path;
    bool answer;
  };
  const Case cases[] = {
      {"missing: nothing to delete", fs::path(directory.path()) / "absent", true},
      {"a file is not a directory", file, false},
      {"a link is not descended", fs::path(directory.path()) / "top_link", false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    bool emptied = false;
    EXPECT_EQ(Delete(test.path, true, true, std::nullopt, &emptied), test.answer);
    EXPECT_FALSE(emptied);
  }
  // The last row named target through a link, so its file must have survived a delete with
  // recursion and no cut-off.
  EXPECT_TRUE(fs::exists(target / "old.txt"));
}

}  // namespace
}  // namespace vantorel

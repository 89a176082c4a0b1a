// ResolveFilePath: which root a requested path lies beneath, and that nothing
// it admits reaches outside that root when written.
#include "actions/files/file_roots.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/open_beneath.h"
#include "platform/owned_descriptor.h"
#include "read_file.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

using test_support::ReadFile;
using test_support::TemporaryDirectory;

// Owns the text of one directory entry. The initialisers are positional, and the last three
// members are all bool, so reordering them would still compile and silently change what the rows
// in the fixture grant.
struct Directory {
  std::u16string prefix;
  std::u16string folder;
  bool user_map;
  bool save_file;
  bool load_file;
};

// Hands the entries out in the order they were listed. That order matters: the fixture lists
// "shared" twice, and the cases expect a save to pass over the first entry and a load to stop at
// it.
class ListedDirectories final : public FileRootDirectories {
 public:
  explicit ListedDirectories(std::vector<Directory> directories) : directories_(std::move(directories)) {}
  void VisitFileRoots(const std::function<bool(const FileRootDirectory&)>& visit) const override {
    for (const Directory& directory : directories_) {
      // A true result from the visitor ends the walk, so entries further down are not offered once
      // one has been taken.
      if (visit({directory.prefix, directory.folder, directory.user_map, directory.save_file, directory.load_file})) {
        return;
      }
    }
  }

 private:
  std::vector<Directory> directories_;
};

// Widens unit by unit without decoding, so it is right for ASCII only. The temporary folder's path
// and the login names given to it must therefore be ASCII.
std::u16string Wide(const std::string& text) { return {text.begin(), text.end()}; }

// Roots in a folder of their own, with a sentinel file beside them that no
// admitted path may reach.
class FileRootsTest : public ::testing::Test {
 protected:
  // The save root is written with a closing slash and the load root without one, while the cases
  // expect both roots in the plain form. The initialisers build on folders_, so it has to be
  // constructed first.
  FileRootsTest()
      : save_(Wide(folders_ / "save/")),
        load_(Wide(folders_ / "load")),
        directories_({
            // The table keeps a prefix as it was written.
            {u"Docs", Wide(folders_ / "docs"), true, true, true},
            {u"pub", Wide(folders_ / "pub"), false, true, false},
            {u"ro", Wide(folders_ / "ro"), false, false, true},
            // Taken before "pub" would be: it has no save-file flag, so a
            // later admitting directory must still win.
            {u"shared", Wide(folders_ / "ro"), false, false, true},
            {u"shared", Wide(folders_ / "pub"), false, true, false},
        }) {
    // The folders must exist before the sentinel and the link are placed in them, and WriteBeneath
    // opens a root without creating it. "outside" is no root of any kind here.
    for (const char* name : {"save", "load", "docs", "pub", "ro", "outside"}) {
      std::filesystem::create_directories(folders_ / name);
    }
    // The link save/out points at the sentinel's folder, so a write to "out/x" that followed the
    // link would hit the sentinel itself.
    sentinel_ = folders_.Write("outside/x", "sentinel");
    std::filesystem::create_directory_symlink(folders_ / "outside", folders_ / "save/out");
  }

  // The result points at the fixture's directories_ and must not outlive the fixture. Passing
  // false leaves save_file_dir unset, which is a different state from an empty folder name.
  FileRoots Roots(bool with_save_dir = true) {
    FileRoots roots;
    if (with_save_dir) roots.save_file_dir = save_;
    roots.load_file_dir = load_;
    roots.directories = &directories_;
    return roots;
  }

  // Writes "new" at the resolved path, making its folders: 0 or the error.
  static int WriteBeneath(const ResolvedFilePath& resolved) {
    const NSquemot::OwnedDescriptor root(NSquemot::OpenFolder(resolved.root));
    if (!root.valid()) return errno;
    const std::size_t slash = resolved.relative.rfind('/');
    // A path without a slash lies directly in the root and needs no folders made.
    if (slash != std::string::npos) {
      std::string folder;
      // The added slash makes the last folder get created too. For "sub/deeper/a.txt" the loop
      // walks "sub/deeper/", making "sub" at the first slash and "sub/deeper" at the second.
      for (const char c : resolved.relative.substr(0, slash) + "/") {
        if (c == '/') {
          // A folder that is already there is no failure; any other error ends the write and
          // becomes its result.
          const int made = NSquemot::MakeFolderBeneath(root.get(), folder);
          if (made != 0 && made != EEXIST) return made;
        }
        folder += c;
      }
    }
    const NSquemot::OwnedDescriptor file(
        NSquemot::OpenBeneath(root.get(), resolved.relative, NSquemot::BeneathOpen::kCreateExclusive));
    if (!file.valid()) return errno;
    return ::write(file.get(), "new", 3) == 3 ? 0 : errno;
  }

  // Must stay ahead of the members below: they are initialised in declaration order, and three of
  // them take their paths from it.
  TemporaryDirectory folders_;
  std::u16string save_;
  std::u16string load_;
  ListedDirectories directories_;
  std::string sentinel_;
};

struct Case {
  const char16_t* path;
  // Zero means the length is measured up to the first NUL. The row u"a\0b" gives 3, since
  // measuring would shorten it to "a" and the NUL would never be tested.
  size_t path_length;  // for paths holding a NUL
  // Null stands for an unknown caller, while "" is a known caller whose login name is empty.
  const char* login;
  bool admin;
  // Granted only for the use under test, so a save case never carries the load right, nor the
  // reverse.
  bool public_right;
  FilePathVerdict verdict;
  const char* root;  // beneath the test's folder
  const char* relative;
};

constexpr FilePathVerdict kOk = FilePathVerdict::kResolved;
constexpr FilePathVerdict kNo = FilePathVerdict::kRefused;
constexpr FilePathVerdict kNone = FilePathVerdict::kNoPath;

// Each row gets a fresh result, so nothing left from an earlier row can satisfy it. A failed row
// is reported with its path and the remaining rows still run.
void CheckCases(const std::vector<Case>& cases, FileRootUse use, const FileRoots& roots,
                const TemporaryDirectory& base) {
  for (const Case& c : cases) {
    const std::u16string_view path(c.path,
                                   c.path_length != 0 ? c.path_length : std::char_traits<char16_t>::length(c.path));
    const std::u16string login = c.login != nullptr ? Wide(c.login) : std::u16string();
    FilePathCaller caller;
    caller.known = c.login != nullptr;
    caller.login_name = login;
    caller.admin = c.admin;
    caller.may_save_public = use == FileRootUse::kSave && c.public_right;
    caller.may_load_public = use == FileRootUse::kLoad && c.public_right;
    ResolvedFilePath resolved;
    const std::string shown(path.begin(), path.end());
    EXPECT_EQ(ResolveFilePath(path, use, roots, caller, resolved), c.verdict) << shown;
    if (c.verdict != kOk) {
      // Any verdict but kResolved must leave both parts empty, so a caller that overlooks the
      // verdict has no path to use.
      EXPECT_TRUE(resolved.root.empty() && resolved.relative.empty()) << shown;
      continue;
    }
    // Compared as paths, which ignores doubled separators but not a closing slash: "save/" and
    // "save" would differ.
    EXPECT_EQ(std::filesystem::path(resolved.root), std::filesystem::path(base / c.root)) << shown;
    EXPECT_EQ(resolved.relative, c.relative) << shown;
  }
}

TEST_F(FileRootsTest, SavedPathsLieBeneathTheirRoot) {
  const std::vector<Case> cases = {
      {u"a.txt", 0, "anna", false, false, kOk, "save", "a.txt"},
      {u"sub\\a.txt", 0, "anna", false, false, kOk, "save", "sub/a.txt"},
      {u"sub/deeper\\a.txt", 0, "anna", false, false, kOk, "save", "sub/deeper/a.txt"},
      {u"sub\\\\.\\a.txt", 0, "anna", false, false, kOk, "save", "sub/a.txt"},
      // A user-mapped directory: the login name is the first folder.
      {u"docs\\a.txt", 0, "anna", false, false, kOk, "docs", "anna/a.txt"},
      {u"DoCs\\a.txt", 0, "anna", false, false, kOk, "docs", "anna/a.txt"},
      {u"docs/x/a.txt", 0, "anna", false, false, kOk, "docs", "anna/x/a.txt"},
      {u"docs\\a.txt", 0, nullptr, false, false, kNo, "", ""},
      // The prefix must end at a separator, and a path without one is never
      // taken by a directory.
      {u"docsx\\a.txt", 0, "anna", false, false, kOk, "save", "docsx/a.txt"},
      {u"docs", 0, "anna", false, false, kOk, "save", "docs"},
      // Without user-map the public right or admin is needed, and a
      // directory that does not admit refuses even with savefiledir set.
      {u"pub\\a.txt", 0, "anna", false, false, kNo, "", ""},
      {u"pub\\a.txt", 0, "anna", false, true, kOk, "pub", "a.txt"},
      {u"pub\\a.txt", 0, "anna", true, false, kOk, "pub", "a.txt"},
      {u"ro\\a.txt", 0, "anna", true, false, kNo, "", ""},
      {u"shared\\a.txt", 0, "anna", true, false, kOk, "pub", "a.txt"},
      {u"", 0, "anna", true, false, kNone, "", ""},
  };
  CheckCases(cases, FileRootUse::kSave, Roots(), folders_);
}

// Saving is stricter than loading: ".." is refused even where it would stay inside the root, as in
// "a\..\b.txt", or is part of a name, as in "a..b.txt". The path rows use an admin with the public
// right, so that missing rights cannot explain the refusal.
TEST_F(FileRootsTest, SavingRefusesTraversalScriptPagesAndOddLoginNames) {
  const std::vector<Case> cases = {
      {u"a/../../x", 0, "anna", true, true, kNo, "", ""},
      {u"..\\x", 0, "anna", true, true, kNo, "", ""},
      {u"a\\..\\b.txt", 0, "anna", true, true, kNo, "", ""},
      {u"a..b.txt", 0, "anna", true, true, kNo, "", ""},
      {u"docs\\..\\..\\x", 0, "anna", true, true, kNo, "", ""},
      {u"/etc/x", 0, "anna", true, true, kNo, "", ""},
      {u"\\x", 0, "anna", true, true, kNo, "", ""},
      {u"C:\\x", 0, "anna", true, true, kNo, "", ""},
      {u"pub\\C:\\x", 0, "anna", true, true, kNo, "", ""},
      {u"a\0b", 3, "anna", true, true, kNo, "", ""},
      {u"page.vnp", 0, "anna", true, true, kNo, "", ""},
      {u"sub\\PAGE.VnP", 0, "anna", true, true, kNo, "", ""},
      {u"docs\\x.vnp\\a.txt", 0, "anna", true, true, kNo, "", ""},
      {u"docs\\a.txt", 0, "a/../b", false, false, kNo, "", ""},
      {u"docs\\a.txt", 0, "a\\b", false, false, kNo, "", ""},
      {u"docs\\a.txt", 0, "..", false, false, kNo, "", ""},
      {u"docs\\a.txt", 0, ".", false, false, kNo, "", ""},
      {u"docs\\a.txt", 0, "", false, false, kNo, "", ""},
  };
  CheckCases(cases, FileRootUse::kSave, Roots(), folders_);
  // With no save folder, "a.txt" has no root even for an admin, yet a matching directory still
  // resolves.
  const std::vector<Case> without_root = {
      {u"a.txt", 0, "anna", true, true, kNo, "", ""},
      {u"docs\\a.txt", 0, "anna", false, false, kOk, "docs", "anna/a.txt"},
  };
  CheckCases(without_root, FileRootUse::kSave, Roots(false), folders_);
}

// The cases fit a running depth: "a/b/../../c" goes 1, 2, 1, 0 and then names c, while "a/../../x"
// goes 1, 0, -1 and is refused. Beneath a directory even a harmless climb such as "ro\a\..\f.txt"
// is refused.
TEST_F(FileRootsTest, LoadedPathsMayNotClimbAboveTheirStart) {
  const std::vector<Case> cases = {
      {u"", 0, "anna", false, false, kOk, "load", ""},
      {u"f.txt", 0, "anna", false, false, kOk, "load", "f.txt"},
      {u"a\\..\\b.txt", 0, "anna", false, false, kOk, "load", "b.txt"},
      {u"a/b/../../c", 0, "anna", false, false, kOk, "load", "c"},
      // A name beginning with ".." counts as a level up, yet is kept as the
      // entry it names.
      {u"a/b/..x/f", 0, "anna", false, false, kOk, "load", "a/b/..x/f"},
      {u"..x", 0, "anna", false, false, kNo, "", ""},
      {u"..\\x", 0, "anna", false, false, kNo, "", ""},
      {u"a/../../x", 0, "anna", false, false, kNo, "", ""},
      {u"a\\..\\..\\x", 0, "anna", false, false, kNo, "", ""},
      // "." goes nowhere, so it cannot pay for a climb.
      {u"./../x", 0, "anna", false, false, kNo, "", ""},
      {u"/etc/passwd", 0, "anna", false, false, kNo, "", ""},
      {u"ro\\f.txt", 0, "anna", false, false, kNo, "", ""},
      {u"ro\\f.txt", 0, "anna", false, true, kOk, "ro", "f.txt"},
      {u"ro\\f.txt", 0, "anna", true, false, kOk, "ro", "f.txt"},
      {u"ro\\a\\..\\f.txt", 0, "anna", true, false, kNo, "", ""},
      {u"pub\\f.txt", 0, "anna", true, false, kNo, "", ""},
      {u"docs\\f.txt", 0, "anna", false, false, kOk, "docs", "anna/f.txt"},
      {u"shared\\f.txt", 0, "anna", true, false, kOk, "ro", "f.txt"},
  };
  CheckCases(cases, FileRootUse::kLoad, Roots(), folders_);
  // An empty path names the load folder itself when there is one; without it the verdict becomes
  // kNoPath, while a named file is refused.
  FileRoots no_load_dir = Roots();
  no_load_dir.load_file_dir.reset();
  const std::vector<Case> without_root = {
      {u"", 0, "anna", false, false, kNone, "", ""},
      {u"f.txt", 0, "anna", false, false, kNo, "", ""},
  };
  CheckCases(without_root, FileRootUse::kLoad, no_load_dir, folders_);
}

TEST_F(FileRootsTest, WritingWhatIsAdmittedNeverReachesOutside) {
  // "out\x" aims at the sentinel and "out\new.txt" at a new file beside it, so both overwriting
  // and creating through the link are tried.
  const char16_t* const kPaths[] = {u"a.txt",  u"sub\\a.txt",   u"docs\\a.txt", u"a/../../x",   u"..\\x", u"/x",
                                    u"out\\x", u"out\\new.txt", u"sub\\..\\x",  u"docs\\..\\x", u"C:\\x"};
  FilePathCaller caller;
  caller.known = true;
  caller.login_name = u"anna";
  caller.admin = true;
  for (const char16_t* path : kPaths) {
    ResolvedFilePath resolved;
    // Refused paths are skipped here without a check; the reads at the end show that the plain
    // ones were admitted and written.
    if (ResolveFilePath(path, FileRootUse::kSave, Roots(), caller, resolved) != kOk) continue;
    const int written = WriteBeneath(resolved);
    // The link "out" leads outside the root: the open refuses it.
    if (resolved.relative.starts_with("out/")) EXPECT_EQ(written, EXDEV) << resolved.relative;
  }
  EXPECT_EQ(ReadFile(sentinel_), "sentinel");
  // One entry means the sentinel is still alone, which catches a stray file under any name.
  EXPECT_EQ(
      std::distance(std::filesystem::directory_iterator(folders_ / "outside"), std::filesystem::directory_iterator()),
      1);
  EXPECT_EQ(ReadFile(folders_ / "save/sub/a.txt"), "new");
  // The caller is an admin, yet the user-mapped directory still puts the file beneath the login
  // name.
  EXPECT_EQ(ReadFile(folders_ / "docs/anna/a.txt"), "new");
}

}  // namespace
}  // namespace vantorel

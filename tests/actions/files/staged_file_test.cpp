// Hidden names of staged files: which names a sweep may take, and that it
// takes only those whose writer is gone, whether it runs on its own or as a
// write into the folder opens it.
#include "actions/files/staged_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "actions/files/file_saving.h"
#include "captured_log.h"
#include "foundation/buffer/buffer.h"
#include "foundation/text/utf.h"
#include "platform/open_beneath.h"
#include "platform/owned_descriptor.h"
#include "read_file.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

using test_support::ReadFile;
using test_support::TemporaryDirectory;

// Lists the folder itself without going into subfolders. Dot files are included, which these tests
// depend on, and a set makes the comparison independent of the order in which the system returns
// the entries.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// A staged name is a dot, 1 to 200 bytes of name, two dots and exactly sixteen lower-case
// hexadecimal digits. Each refused row breaks one of these rules: "..." with the digits leaves no
// name in the middle, and 201 letters are one too many. A sweep deletes by this form, so a looser
// match could cost a user a file.
TEST(StagedFileNames, OnlyTheHiddenFormIsTakenForAStagedFile) {
  const std::string digits = "0123456789abcdef";
  const struct {
    std::string name;
    bool staged;
  } kCases[] = {
      {".report.txt.." + digits, true},
      {".a.." + digits, true},
      {"." + std::string(200, 'n') + ".." + digits, true},
      // The form a file may be saved under: one dot before the digits.
      {".report.txt." + digits, false},
      {"report.txt.." + digits, false},
      {"..." + digits, false},
      {".report.txt..0123456789ABCDEF", false},
      {".report.txt..0123456789abcde", false},
      {".report.txt..0123456789abcdefa", false},
      {".report.txt..0123456789abcdeg", false},
      {"." + std::string(201, 'n') + ".." + digits, false},
      {"", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(IsStagedFileName(c.name), c.staged) << c.name;
}

// Six entries stand in the folder and only the first may go. The others each lack one condition: a
// lock is held on it, the name has another form, or it is a folder or a link and not a regular
// file.
TEST(StagedFileNames, ASweepTakesOnlyLeftoversWhoseWriterIsGone) {
  TemporaryDirectory folder;
  const std::string digits = "00112233445566ff";
  const std::string left = ".gone.txt.." + digits;
  const std::string held = ".held.txt.." + digits;
  const std::string saved = ".saved.txt." + digits;
  const std::string upper = ".upper.txt..00112233445566FF";
  const std::string folder_named = ".folder.." + digits;
  const std::string link_named = ".link.." + digits;
  for (const std::string& name : {left, held, saved, upper}) folder.Write(name, "x");
  std::filesystem::create_directory(folder / folder_named);
  std::filesystem::create_symlink(folder / left, folder / link_named);
  // A live writer's lock, on an open file description of its own.
  const NSquemot::OwnedDescriptor writer(::open((folder / held).c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(writer.valid());
  // The lock has to be held before the sweep starts, and writer keeps it until the test ends. An
  // flock lock belongs to the open file description, so it also blocks a sweep in this same
  // process that opens the file anew.
  ASSERT_EQ(::flock(writer.get(), LOCK_EX), 0);

  const NSquemot::OwnedDescriptor root(NSquemot::OpenFolder(folder.path()));
  ASSERT_TRUE(root.valid());
  SweepStagedLeftovers(root.get());
  // The link is still listed although the file it points to is now gone, because the listing does
  // not follow links.
  EXPECT_EQ(Names(folder.path()), (std::set<std::string>{held, saved, upper, folder_named, link_named}));
}

// Follows one staged file through Open, Write, Link and Place, with a second writer working in the
// same folder between the last two.
TEST(StagedFileNames, AWriteIntoAFolderSweepsItAndKeepsItsOwnHiddenNameWhileItLives) {
  TemporaryDirectory folder;
  const std::string left = ".old.txt..0123456789abcdef";
  folder.Write(left, "left by a killed writer");
  const NSquemot::OwnedDescriptor root(NSquemot::OpenFolder(folder.path()));
  ASSERT_TRUE(root.valid());

  StagedFile kept;
  ASSERT_EQ(kept.Open(root.get(), "kept.txt"), 0);
  // Checked before anything is written, which shows that the sweep belongs to Open and not to
  // Place.
  EXPECT_FALSE(std::filesystem::exists(folder / left));
  ASSERT_EQ(kept.Write("kept"), 0);
  // From here on the content can be reached under the hidden name, so a sweep could now find it.
  ASSERT_EQ(kept.Link(), 0);
  ASSERT_TRUE(IsStagedFileName(kept.hidden_name())) << kept.hidden_name();
  // Another writer's sweep leaves the live hidden name alone.
  {
    // The Open of this second file sweeps the folder while kept is still alive and has its hidden
    // name there.
    StagedFile other;
    ASSERT_EQ(other.Open(root.get(), "other.txt"), 0);
    ASSERT_EQ(other.Write("other"), 0);
    ASSERT_EQ(other.Place(), 0);
  }
  EXPECT_EQ(ReadFile(folder / kept.hidden_name()), "kept");
  EXPECT_EQ(ReadFile(folder / "other.txt"), "other");
  ASSERT_EQ(kept.Place(), 0);
  // Place leaves the content under the target name only; a hidden name left over would make a
  // third entry.
  EXPECT_EQ(Names(folder.path()), (std::set<std::string>{"kept.txt", "other.txt"}));
}

// A leftover is planted before each write, so its presence after Open tells whether that Open
// swept. The first write into b must sweep even though a is already on record, as the record is
// kept by folder.
TEST(StagedFileNames, WithARecordOfSweptFoldersEachFolderIsSweptAtItsFirstWriteOnly) {
  TemporaryDirectory folder;
  std::filesystem::create_directories(folder / "a");
  std::filesystem::create_directories(folder / "b");
  const std::string left = ".old.txt..0123456789abcdef";
  const NSquemot::OwnedDescriptor root(NSquemot::OpenFolder(folder.path()));
  ASSERT_TRUE(root.valid());
  // Shared by the four writers through a pointer, so it is declared outside the loop and outlives
  // each of them.
  SweptFolders swept;
  const struct {
    const char* target;
    bool swept;
  } kWrites[] = {{"a/one.txt", true}, {"a/two.txt", false}, {"b/one.txt", true}, {"b/two.txt", false}};
  for (const auto& write : kWrites) {
    // Takes the first two characters of the target, "a/" or "b/", so the leftover lands in the
    // folder about to be written.
    std::string planted(write.target, 2);
    planted += left;
    folder.Write(planted, "left");
    StagedFile file(NSquemot::SystemFileMoveCalls(), &swept);
    ASSERT_EQ(file.Open(root.get(), write.target), 0);
    EXPECT_EQ(std::filesystem::exists(folder / planted), !write.swept) << write.target;
    ASSERT_EQ(file.Write("x"), 0);
    ASSERT_EQ(file.Place(), 0);
  }
}

// The hidden form adds a dot, two dots and sixteen digits. For a 255-byte name that would make 274
// bytes, more than a Linux file name may have, so the name inside it has to be shortened while the
// target keeps its full length.
TEST(StagedFileNames, ATargetNameAsLongAsTheSystemAllowsIsSaved) {
  TemporaryDirectory folder;
  FileSaveRoom room;
  const std::u16string root(folder.path().begin(), folder.path().end());
  room.roots.save_file_dir = root;
  test_support::CapturedLog messages;
  // 85 bytes of "n" and 85 letters of two bytes each make 85 + 170 = 255.
  std::string two_byte_leaf(85, 'n');
  for (int i = 0; i < 85; ++i) two_byte_leaf += "\xc5\xa1";
  // 255 bytes each; the second's hidden form is cut inside a character.
  for (const std::string& leaf : {std::string(255, 'n'), two_byte_leaf}) {
    const std::u16string path = u"deep/" + NSquemot::ToUtf16(leaf);
    FileSaveCall call;
    call.path = path;
    call.content.bytes = "long";
    call.code_page = kCodePageBytes;
    call.caller.rules.known = true;
    NSquemot::Buffer reply;
    EXPECT_TRUE(SaveFileToPath(room, messages, reply, call)) << test_support::Joined(messages);
    EXPECT_EQ(ReadFile(folder / ("deep/" + leaf)), "long");
  }
  // Two entries are the two saved files, so no hidden name stayed behind.
  EXPECT_EQ(Names(folder / "deep").size(), 2U);
}

}  // namespace
}  // namespace vantorel

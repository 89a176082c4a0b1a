// The file layer's UTF-16 entry points: names beyond ASCII reach the disk as
// UTF-8 and come back as UTF-16, a lone surrogate is refused by every entry
// point, containment holds, sizes are 64-bit.
#include "foundation/files/file_layer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/text/utf.h"
#include "read_file.h"
#include "temporary_directory.h"

namespace NSquemot {
namespace {

using vantorel::test_support::ReadFile;
using vantorel::test_support::TemporaryDirectory;

// Closes a descriptor a test opened.
struct FileLayerTestDescriptor {
  // Takes over the descriptor. A negative one from a failed open is accepted and never closed, so
  // tests can check it afterwards.
  explicit FileLayerTestDescriptor(int descriptor) : fd(descriptor) {}
  ~FileLayerTestDescriptor() {
    if (fd >= 0) ::close(fd);
  }
  // A copy would close the same number twice, and by then it might belong to another file.
  FileLayerTestDescriptor(const FileLayerTestDescriptor&) = delete;
  FileLayerTestDescriptor& operator=(const FileLayerTestDescriptor&) = delete;
  int fd;
};

// Mixes ASCII, letters of two UTF-8 bytes and a character outside the basic plane, which takes two
// UTF-16 units and four UTF-8 bytes.
constexpr std::u16string_view kWideName = u"P\u0159\u00edloha \U0001F4CE.pdf";  // "Příloha 📎.pdf"

TEST(FileLayer, WideNamesAreCreatedSizedListedMovedAndDeletedBeneathTheRoot) {
  TemporaryDirectory dir;
  const std::u16string root = ToUtf16(dir.path());
  // The calls ending in Beneath resolve their names against this descriptor; the moves further
  // down take full paths instead.
  const FileLayerTestDescriptor folder(OpenFolder(root));
  ASSERT_GE(folder.fd, 0);
  const std::u16string name(kWideName);
  const std::string name_utf8 = ToUtf8(name);

  ASSERT_EQ(MakeFolderBeneath(folder.fd, u"\u010Dty\u0159i"), 0);  // "čtyři"
  {
    // The block closes the file before its content is read back through the path.
    const FileLayerTestDescriptor created(
        OpenBeneath(folder.fd, u"\u010Dty\u0159i\\" + name, BeneathOpen::kCreateExclusive));
    ASSERT_GE(created.fd, 0) << errno;
    ASSERT_EQ(::write(created.fd, "content", 7), 7);
  }
  // On disk the name is its UTF-8 form; the "\" separated.
  EXPECT_EQ(ReadFile(dir.path() + "/\xC4\x8Dty\xC5\x99i/" + name_utf8), "content");
  // Creating it again is refused: the create shares nothing.
  EXPECT_LT(OpenBeneath(folder.fd, u"\u010Dty\u0159i/" + name, BeneathOpen::kCreateExclusive), 0);
  // Read directly after the failed open, before another call can overwrite it.
  EXPECT_EQ(errno, EEXIST);

  int64_t size = 0;
  EXPECT_EQ(FileSizeBeneath(folder.fd, u"\u010Dty\u0159i/" + name, size), 0);
  EXPECT_EQ(size, 7);
  // A folder is not given a size; the call reports EISDIR.
  EXPECT_EQ(FileSizeBeneath(folder.fd, u"\u010Dty\u0159i", size), EISDIR);

  std::vector<std::u16string> names;
  // The listing gives bare names, without the folder they were listed from.
  ASSERT_EQ(ListBeneath(folder.fd, u"\u010Dty\u0159i", names), 0);
  EXPECT_EQ(names, std::vector<std::u16string>{name});

  // Moves with full paths: no-replace refuses an existing target and keeps
  // both files; replace replaces.
  const std::u16string from = root + u"/\u010Dty\u0159i/" + name;
  const std::u16string to = root + u"/\u017Elut\u00FD.pdf";  // "žlutý.pdf"
  ASSERT_TRUE(std::filesystem::exists(dir.path() + "/\xC4\x8Dty\xC5\x99i/" + name_utf8));
  EXPECT_EQ(MoveFileNoReplace(from, to), 0);
  EXPECT_EQ(ReadFile(dir.path() + "/\xC5\xBElut\xC3\xBD.pdf"), "content");
  (void)dir.Write("other", "other");
  EXPECT_EQ(MoveFileNoReplace(root + u"/other", to), EEXIST);
  EXPECT_EQ(ReadFile(dir.path() + "/other"), "other");
  EXPECT_EQ(MoveFileReplace(root + u"/other", to), 0);
  EXPECT_EQ(ReadFile(dir.path() + "/\xC5\xBElut\xC3\xBD.pdf"), "other");

  EXPECT_EQ(DeleteFileBeneath(folder.fd, u"\u017Elut\u00FD.pdf"), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/\xC5\xBElut\xC3\xBD.pdf"));
  // Unlike a registry path, a file that is already gone is an error to delete.
  EXPECT_EQ(DeleteFileBeneath(folder.fd, u"\u017Elut\u00FD.pdf"), ENOENT);
}

TEST(FileLayer, EveryEntryPointRefusesALoneSurrogateAndAPathLeavingTheRoot) {
  TemporaryDirectory dir;
  const FileLayerTestDescriptor folder(OpenFolder(ToUtf16(dir.path())));
  ASSERT_GE(folder.fd, 0);
  (void)dir.Write("kept", "kept");
  // A high surrogate with no low one after it; the next name has a low one with no high one before
  // it. Neither has a valid UTF-8 form.
  const std::u16string lone =
      u"a\xD800"
      u".pdf";
  const std::u16string lone_low = u"a\xDC00";
  int64_t size = 0;
  uint64_t bytes = 0;
  std::vector<std::u16string> names;
  // Turns a descriptor into the answer the other entry points give, 0 or an error number, so that
  // one table can hold them all. errno is saved first because close may change it.
  const auto open_answer = [](int fd) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    return fd >= 0 ? 0 : error;
  };
  const struct {
    const char* what;
    std::function<int(std::u16string_view)> call;
  } entry_points[] = {
      {"open", [&](std::u16string_view p) { return open_answer(OpenBeneath(folder.fd, p, BeneathOpen::kRead)); }},
      {"create",
       [&](std::u16string_view p) { return open_answer(OpenBeneath(folder.fd, p, BeneathOpen::kCreateExclusive)); }},
      {"size", [&](std::u16string_view p) { return FileSizeBeneath(folder.fd, p, size); }},
      {"delete", [&](std::u16string_view p) { return DeleteFileBeneath(folder.fd, p); }},
      {"make folder", [&](std::u16string_view p) { return MakeFolderBeneath(folder.fd, p); }},
      {"list", [&](std::u16string_view p) { return ListBeneath(folder.fd, p, names); }},
  };
  for (const auto& entry : entry_points) {
    SCOPED_TRACE(entry.what);
    // The name is refused outright, not converted with a replacement character, which could make
    // two different names meet in one file.
    EXPECT_EQ(entry.call(lone), EINVAL);
    EXPECT_EQ(entry.call(lone_low), EINVAL);
    // The backslash separates here too, so this climbs out of the root just as "../kept" would. An
    // absolute path and a drive letter are refused with the same error.
    EXPECT_EQ(entry.call(u"..\\kept"), EXDEV);
    EXPECT_EQ(entry.call(u"/etc/passwd"), EXDEV);
    EXPECT_EQ(entry.call(u"C:\\kept"), EXDEV);
  }
  // OpenFolder returns a descriptor, so its error is in errno, while FreeSpace returns the error
  // directly.
  EXPECT_LT(OpenFolder(u"/tmp/\xD800"), 0);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(FreeSpace(u"/tmp/\xD800", bytes), EINVAL);
  EXPECT_EQ(MoveFileNoReplace(ToUtf16(dir.path() + "/kept"), ToUtf16(dir.path()) + lone), EINVAL);
  EXPECT_EQ(MoveFileReplace(ToUtf16(dir.path()) + lone, ToUtf16(dir.path() + "/kept")), EINVAL);
  // The file was the source of one refused move and the target of the other, and must have
  // survived both.
  EXPECT_EQ(ReadFile(dir.path() + "/kept"), "kept");
  // U+FFFD itself is a character like any other.
  EXPECT_EQ(MakeFolderBeneath(folder.fd, u"\uFFFD"), 0);
  // An empty path lists the root itself.
  ASSERT_EQ(ListBeneath(folder.fd, u"", names), 0);
  // A directory is read in no particular order.
  std::sort(names.begin(), names.end());
  // Nothing else is there, so none of the refused creates left an entry behind.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"kept", u"\uFFFD"}));
}

TEST(FileLayer, SizesAreSixtyFourBitAndAnUnreachableRootHasNoFreeSpace) {
  TemporaryDirectory dir;
  const FileLayerTestDescriptor folder(OpenFolder(ToUtf16(dir.path())));
  ASSERT_GE(folder.fd, 0);
  // 5368709123 bytes. Cut to 32 bits this would read as 1073741827, so a narrow size anywhere on
  // the way shows up.
  constexpr off_t kLarge = (off_t{5} << 30) + 3;  // past 4 GiB, sparse
  {
    const FileLayerTestDescriptor file(OpenBeneath(folder.fd, u"large", BeneathOpen::kCreateExclusive));
    ASSERT_GE(file.fd, 0);
    // Sets the size without writing data, so the test needs hardly any disk space.
    ASSERT_EQ(::ftruncate(file.fd, kLarge), 0);
  }
  int64_t size = 0;
  EXPECT_EQ(FileSizeBeneath(folder.fd, u"large", size), 0);
  EXPECT_EQ(size, kLarge);

  uint64_t bytes = 0;
  EXPECT_EQ(FreeSpace(ToUtf16(dir.path()), bytes), 0);
  EXPECT_GT(bytes, 0U);
  EXPECT_EQ(FreeSpace(ToUtf16(dir.path() + "/missing/root"), bytes), ENOENT);
  // A name on disk that is not UTF-8 cannot be named here: it is not listed.
  (void)dir.Write("bad\xFFname", "x");
  std::vector<std::u16string> names;
  // The call still succeeds; the unreadable name is just left out. "." means the root, like the
  // empty path.
  ASSERT_EQ(ListBeneath(folder.fd, u".", names), 0);
  EXPECT_EQ(names, std::vector<std::u16string>{u"large"});
}

}  // namespace
}  // namespace NSquemot

// The shared folder handle: one open per second and folder, and a folder
// replaced by a rename is the one served once the second has passed.
#include "web/pages/root_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "foundation/text/utf.h"
#include "temporary_directory.h"
#include "web/pages/read_only_file.h"

namespace vantorel {
namespace {

std::string ReadBeneath(const FolderHandle& folder, const char* name) {
  const ReadOnlyFile file(folder.fd(), name);
  char bytes[16] = {};
  const std::optional<struct stat> status = file.Status();
  if (!status || !file.ReadAt(bytes, static_cast<uint64_t>(status->st_size), 0)) return "";
  return std::string(bytes, static_cast<std::size_t>(status->st_size));
}

TEST(RootFolders, AHandleServesOneSecondOfItsFolder) {
  test_support::TemporaryDirectory directory;
  const std::string& base = directory.path();
  ASSERT_EQ(::mkdir((base + "/www").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((base + "/other").c_str(), 0755), 0);
  (void)directory.Write("www/a.txt", "old");
  const std::u16string www = NSquemot::ToUtf16(base + "/www");
  RootFolders folders;

  const auto first = folders.Get(www, 100);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(folders.Get(www, 100), first) << "shared within its second";
  EXPECT_NE(folders.Get(NSquemot::ToUtf16(base + "/other"), 100), first) << "another folder";
  EXPECT_EQ(folders.Get(NSquemot::ToUtf16(base + "/missing"), 100), nullptr);

  // A deployment swaps the folder: the next second opens the new one.
  ASSERT_EQ(std::rename((base + "/www").c_str(), (base + "/www.old").c_str()), 0);
  ASSERT_EQ(::mkdir((base + "/www").c_str(), 0755), 0);
  (void)directory.Write("www/a.txt", "new");
  EXPECT_EQ(ReadBeneath(*first, "a.txt"), "old");
  const auto later = folders.Get(www, 101);
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(ReadBeneath(*later, "a.txt"), "new");
}

}  // namespace
}  // namespace vantorel

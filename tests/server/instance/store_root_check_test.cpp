// The store check as the site asks it: with the folder its files are opened
// beneath, whose links are resolved once, and with a set of roots that
// changes while the check is kept.
#include "server/instance/store_root_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/text/utf.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

// Builds one temporary tree with four links, then asks the same question of each row: is folder
// plus relative path inside one of the roots? Each row gets a check of its own, so no answer or
// resolved root carries over from the row before.
TEST(StoreRootCheck, AFolderTheOpenStaysInDecidesWhichLinksAreResolved) {
  test_support::TemporaryDirectory base;
  const std::string www = base.path() + "/www";
  for (const char* folder : {"/www/files/000000000", "/site", "/outside/store"}) {
    std::filesystem::create_directories(base.path() + folder);
  }
  (void)base.Write("www/files/000000000/000000001.pdf", "stored");
  (void)base.Write("www/a.txt", "site");
  (void)base.Write("site/b.txt", "site");
  (void)base.Write("outside/store/c.txt", "stored elsewhere");
  // The link lies within www and leads to its sibling, so a path through it stays in the folder
  // yet is spelled unlike the root.
  ASSERT_EQ(symlink((www + "/files").c_str(), (www + "/alias").c_str()), 0);
  // This link and the next share a target but play different parts: store-link is given as a root,
  // into-store as the folder itself.
  ASSERT_EQ(symlink((www + "/files").c_str(), (base.path() + "/store-link").c_str()), 0);
  ASSERT_EQ(symlink((www + "/files").c_str(), (base.path() + "/into-store").c_str()), 0);
  ASSERT_EQ(symlink((base.path() + "/outside/store").c_str(), (base.path() + "/site/away").c_str()), 0);
  const std::u16string in_www = NSquemot::ToUtf16(www + "/files/");
  // Given without the closing slash the other two roots have, so the rows cover both spellings.
  const std::u16string linked = NSquemot::ToUtf16(base.path() + "/store-link");
  const std::u16string outside = NSquemot::ToUtf16(base.path() + "/outside/store/");
  const struct {
    const char* what;
    std::string folder;
    // Begins with a slash because the folders end without one; where the folder is empty it holds
    // the whole absolute path.
    std::string relative;
    std::vector<std::u16string> roots;
    bool inside;
  } cases[] = {
      {"a file beside the store in the folder", www, "/a.txt", {in_www}, false},
      {"a stored file as written", www, "/files/000000000/000000001.pdf", {in_www}, true},
      {"a link in the folder into its store", www, "/alias/000000000/000000001.pdf", {in_www}, true},
      {"a root that is a link into the folder", www, "/alias/000000000/000000001.pdf", {linked}, true},
      {"a folder that is a link into a store", base.path() + "/into-store", "/000000000/000000001.pdf", {in_www}, true},
      {"a missing file in a folder inside a store", base.path() + "/into-store", "/none.txt", {in_www}, true},
      {"a folder apart from every store", base.path() + "/site", "/b.txt", {in_www, outside}, false},
      // The open never follows this link out of the folder: the file is not
      // served, and with no store inside the folder nothing is resolved.
      {"a link out of a folder apart from every store", base.path() + "/site", "/away/c.txt", {outside}, false},
      {"no folder: the path's own links are resolved", "", base.path() + "/site/away/c.txt", {outside}, true},
      {"no store", www, "/files/000000000/000000001.pdf", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The roots stay the same within a row, so a constant generation is enough.
    StoreRootCheck check([] { return uint64_t{1}; }, [&c] { return c.roots; });
    const std::u16string path = NSquemot::ToUtf16(c.folder + c.relative);
    // The second argument is the folder's length within the path, counted in UTF-16 units, hence
    // the conversion before size(); an empty folder gives 0.
    EXPECT_EQ(check.IsInside(path, NSquemot::ToUtf16(c.folder).size()), c.inside);
  }
}

// One check is asked three times about the same path, so only the roots and their generation can
// change the answer.
TEST(StoreRootCheck, AChangedSetOfRootsCountsAtTheNextCheck) {
  test_support::TemporaryDirectory base;
  std::filesystem::create_directories(base.path() + "/www/files");
  (void)base.Write("www/files/x.pdf", "stored");
  const std::u16string folder = NSquemot::ToUtf16(base.path() + "/www");
  const std::u16string path = folder + u"/files/x.pdf";
  // The check's callbacks hold references to this and to the roots, so both are declared before it
  // and outlive it.
  uint64_t generation = 1;
  std::vector<std::u16string> roots;
  StoreRootCheck check([&generation] { return generation; }, [&roots] { return roots; });
  EXPECT_FALSE(check.IsInside(path, folder.size()));
  roots = {folder + u"/files/"};
  // Raised after the roots are replaced, from 1 to 2, so the new number stands for the new set.
  ++generation;
  EXPECT_TRUE(check.IsInside(path, folder.size()));
  // With no roots left the answer returns to false, although the file is still on disk.
  roots.clear();
  ++generation;
  EXPECT_FALSE(check.IsInside(path, folder.size()));
}

}  // namespace
}  // namespace vantorel

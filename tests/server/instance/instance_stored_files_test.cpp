// Whether a path of the site's own folders lies inside a store root: as
// written, and once the links on either side are resolved.
#include "server/instance/instance_stored_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/text/utf.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

// One tree of real folders and symbolic links serves every row, since resolving a link needs
// something on disk. Each row hands a path and a list of roots to PathInsideStoreRoots and
// compares only the yes or no.
TEST(PathInsideStoreRoots, WrittenAndResolvedPathsOfAStoreAreInside) {
  test_support::TemporaryDirectory base;
  const std::string www = base.path() + "/www";
  // "files2" begins with the letters of "files", so a comparison that ignored the slash after the
  // root's name would wrongly take it as inside.
  for (const char* folder : {"/www/files/000000000", "/www/files2", "/outside"}) {
    std::filesystem::create_directories(base.path() + folder);
  }
  (void)base.Write("www/files/000000000/000000001.pdf", "stored");
  (void)base.Write("www/files2/x.txt", "beside");
  (void)base.Write("outside/y.txt", "elsewhere");
  ASSERT_EQ(symlink((www + "/files").c_str(), (www + "/alias").c_str()), 0);
  ASSERT_EQ(symlink((base.path() + "/outside").c_str(), (www + "/away").c_str()), 0);
  ASSERT_EQ(symlink((www + "/files").c_str(), (base.path() + "/store-link").c_str()), 0);
  // The root ends in a slash, while one row asks for the same folder without it and still expects
  // it inside.
  const std::u16string root = NSquemot::ToUtf16(www + "/files/");
  // This root shares no written prefix with www/files. Its row can hold only if the root's own
  // link is resolved too, store-link becoming www/files.
  const std::u16string linked_root = NSquemot::ToUtf16(base.path() + "/store-link/");
  const struct {
    const char* what;
    std::string path;
    std::vector<std::u16string> roots;
    bool inside;
  } cases[] = {
      {"a stored file", www + "/files/000000000/000000001.pdf", {root}, true},
      {"a missing file inside", www + "/files/000000000/none.txt", {root}, true},
      {"the root itself, without its slash", www + "/files", {root}, true},
      {"a folder whose name begins like the root", www + "/files2/x.txt", {root}, false},
      {"a link into the store", www + "/alias/000000000/000000001.pdf", {root}, true},
      {"a link out of the web root", www + "/away/y.txt", {root}, false},
      {"a root that is a link", www + "/files/000000000/000000001.pdf", {linked_root}, true},
      {"the second of two roots", www + "/files/000000000/000000001.pdf", {u"/nonexistent/root/", root}, true},
      {"no store", www + "/files/000000000/000000001.pdf", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PathInsideStoreRoots(NSquemot::ToUtf16(c.path), c.roots), c.inside);
  }
}

}  // namespace
}  // namespace vantorel

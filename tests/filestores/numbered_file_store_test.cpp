// A store's own figures: the free space of its root through statvfs (a root
// that cannot be reached has none), and the kept bytes of prior and reserve
// written back as tblstores holds them.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <string>

#include "filestores/store_manager.h"
#include "foundation/text/utf.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

using test_support::TemporaryDirectory;

uint64_t StoreStatvfsFreeSpace(const std::string& path) {
  struct statvfs figures {};
  EXPECT_EQ(statvfs(path.c_str(), &figures), 0);
  return static_cast<uint64_t>(figures.f_bavail) * figures.f_frsize;
}

TEST(NumberedFileStore, ReadsTheFreeSpaceOfItsRootWithStatvfs) {
  const TemporaryDirectory root;
  NumberedStoreManager manager(u"files/", nullptr);
  NumberedFileStore present(manager, 0, u"Default", NSquemot::ToUtf16(root.path()), 0, 0, 0, 0, false);
  ASSERT_TRUE(present.ReadFreeSpace());
  // Other processes write meanwhile: the figure agrees within 256 MiB.
  const double expected = static_cast<double>(StoreStatvfsFreeSpace(root.path()));
  EXPECT_GT(present.FreeSpace(), 0u);
  EXPECT_NEAR(static_cast<double>(present.FreeSpace()), expected, 256.0 * 1024 * 1024);

  NumberedFileStore missing(manager, 0, u"Default", NSquemot::ToUtf16(root / "not/there"), 0, 0, 0, 0, false);
  EXPECT_FALSE(missing.ReadFreeSpace());
  EXPECT_EQ(missing.FreeSpace(), 0u);
}

TEST(NumberedFileStore, KeepsPriorAndReserveAndHoldsForOneWriter) {
  const struct {
    int64_t prior;
    int64_t reserve;
    bool is_default;
    int64_t stored_prior;
    int64_t stored_reserve;
  } cases[] = {
      {0x1234, 5, false, 0x1234, 5},
      {0x7FFF0000001234, 5, false, 0x1234, 5},  // bits above 15 are not kept
      {INT64_MIN | 0x0102, INT64_MIN | 9, true, INT64_MIN | 0x0102, INT64_MIN | 9},
      {INT64_MIN, 0, false, 0, 0},  // the default mark follows the manager, not the row
  };
  NumberedStoreManager manager(u"", nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prior);
    NumberedFileStore store(manager, 3, u"S", u"/srv/files/", 0, 0, c.prior, c.reserve, true);
    EXPECT_EQ(store.StoredPrior(c.is_default), c.stored_prior);
    EXPECT_EQ(store.StoredReserve(), c.stored_reserve);
    EXPECT_EQ(NSquemot::ToUtf8(store.FullPathOf(u"000000001/000000002/000000003")),
              "/srv/files/000000001/000000002/000000003");
    EXPECT_FALSE(store.LockForWriting());  // made held
    store.UnlockWriting();
    EXPECT_TRUE(store.LockForWriting());
    EXPECT_FALSE(store.LockForWriting());
  }
  NumberedFileStore bare(manager, 3, u"S", u"/srv/files", 0, 0, 0, 0, false);
  EXPECT_EQ(NSquemot::ToUtf8(bare.FullPathOf(u"000000001/000000002/000000003")),
            "/srv/files/000000001/000000002/000000003");
}

}  // namespace
}  // namespace vantorel

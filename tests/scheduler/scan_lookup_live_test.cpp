// The walk's look-up on its kept statement answers as the scan table's
// ordinary call does, and leaves that statement for the ordinary call once a
// call on it fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/text/utf.h"
#include "scan_files_fixture.h"
#include "scheduler/scan_lookup.h"
#include "scheduler/scan_table.h"

namespace vantorel {
namespace {

class ScanLookupLive : public test_support::ScanFilesLiveBase {};

TEST_F(ScanLookupLive, AnswersAsTheOrdinaryCallForEveryKindOfName) {
  ScanTable table(archive_, nullptr);
  ASSERT_TRUE(table.AddScanRow(u"files/000000000/000000000/000000001", kScanReferenced));
  ASSERT_TRUE(table.AddScanRow(u"files/000000000/000000000/000000002", kScanFound));
  ASSERT_TRUE(table.AddScanRow(u"files/000000000/000000000/000000003", kScanUnreferenced));
  ASSERT_TRUE(table.AddScanRow(u"files/000000000/000000000/000000004", kScanPlaceholder));
  const std::u16string too_long(kScanNameRoom + 10, u'a');
  ScanLookup lookup(table);
  ASSERT_TRUE(lookup.kept());
  struct Case {
    std::u16string name;
    int64_t type;
  };
  // Each name twice, so that a value left in a bound buffer by the call
  // before would show.
  const std::vector<Case> cases = {
      {u"files/000000000/000000000/000000002", kScanFound},
      {u"files/000000000/000000000/000000009", kScanNone},
      {u"files/000000000/000000000/000000001", kScanReferenced},
      {u"FILES/000000000/000000000/000000003", kScanUnreferenced},
      {u"files/000000000/000000000/000000004", kScanPlaceholder},
      {u"files/000000000/000000000/00000000", kScanNone},
      {too_long, kScanNone},
      {u"files/000000000/000000000/000000001", kScanReferenced},
      {u"files/000000000/000000000/000000009", kScanNone},
      {u"files/000000000/000000000/000000002", kScanFound},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lookup.Find(c.name), c.type) << NSquemot::ToUtf8(c.name);
    EXPECT_EQ(table.FindScan(c.name), c.type) << NSquemot::ToUtf8(c.name);
  }
  EXPECT_TRUE(lookup.kept());
}

TEST_F(ScanLookupLive, AFailedCallFallsBackToTheOrdinaryCallForTheRestOfTheWalk) {
  ScanTable table(archive_, nullptr);
  ASSERT_TRUE(table.AddScanRow(u"files/000000000/000000000/000000001", kScanFound));
  ScanLookup lookup(table);
  ASSERT_TRUE(lookup.kept());
  ASSERT_EQ(lookup.Find(u"files/000000000/000000000/000000001"), kScanFound);
  // The function gone: both the kept statement and the ordinary call fail.
  Run(archive_, u"ALTER FUNCTION prfindscan RENAME TO prfindscan_away");
  EXPECT_EQ(lookup.Find(u"files/000000000/000000000/000000001"), kScanLookupFailed);
  EXPECT_FALSE(lookup.kept());
  Run(archive_, u"ALTER FUNCTION prfindscan_away RENAME TO prfindscan");
  EXPECT_EQ(lookup.Find(u"files/000000000/000000000/000000001"), kScanFound);
  EXPECT_EQ(lookup.Find(u"files/000000000/000000000/000000002"), kScanNone);
}

}  // namespace
}  // namespace vantorel

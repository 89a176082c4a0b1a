// The history stamp's change stamps on the private PostgreSQL cluster: a
// saved customer that two nodes of the orders attach (as buyer and as
// payer) stamps each linked order once on the main database, and gives it
// one archive version and one history entry at the save's universal time,
// however many of the nodes link it.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "documents/history/history_stamp.h"
#include "local_time_zone.h"
#include "scratch_database.h"
#include "two_dependent_stamps.h"

namespace vantorel {
namespace {

class LiveChangeStamps : public test_support::ScratchDatabase {
 protected:
  void SetUp() override {
    ScratchDatabase::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    OpenArchive();
    if (HasFatalFailure()) return;
    for (const std::u16string& text : test_support::TwoLinkMainStatements()) Prepare(db_, text);
    for (const std::u16string& text : test_support::TwoLinkArchiveStatements()) Prepare(archive_, text);
    // Order 1 is the customer's as buyer, 2 as payer, 3 as both, 4 not.
    constexpr char16_t kOrders[] =
        u"(1, TIMESTAMP '2026-01-01 00:00:00', TIMESTAMP '1900-01-01 09:00:00', 41, 'buyer', 7, 8), "
        u"(2, TIMESTAMP '2026-01-01 00:00:00', TIMESTAMP '1900-01-01 09:00:00', 41, 'payer', 8, 7), "
        u"(3, TIMESTAMP '2026-01-01 00:00:00', TIMESTAMP '1900-01-01 09:00:00', 41, 'both', 7, 7), "
        u"(4, TIMESTAMP '2026-01-01 00:00:00', TIMESTAMP '1900-01-01 09:00:00', 41, 'neither', 8, 8)";
    Prepare(db_,
            u"INSERT INTO rt_orders (pdk, chdt, chtm, lath, title, customer, payer) VALUES " + std::u16string(kOrders));
    Prepare(archive_,
            u"INSERT INTO rt_orders (__histdt__, pdk, chdt, chtm, lath, title, customer, payer) SELECT "
            u"TIMESTAMP '2026-01-01 08:00:00', * FROM (VALUES " +
                std::u16string(kOrders) + u") AS v");
    Prepare(archive_,
            u"INSERT INTO ht_orders (dkey, userid, __histdt__) SELECT g, 41, '2026-01-01 08:00:00' FROM "
            u"generate_series(1, 4) g");
  }

  static void Prepare(Database& database, const std::u16string& text) {
    ASSERT_TRUE(database.ExecDirect(nullptr, text.c_str())) << NSquemot::ToUtf8(text);
    ASSERT_TRUE(database.ResetStatement(nullptr, false));
  }

  // Customer 7 saved at 11:00:00.250 UTC on 1 March 2026 (12:00 in Prague).
  HistoryStamp CustomerStamp() const {
    std::tm at{};
    at.tm_year = 2026 - 1900;
    at.tm_mon = 2;
    at.tm_mday = 1;
    at.tm_hour = 11;
    const timespec now{timegm(&at), 250'000'000};
    HistoryStamp stamp(false, nullptr, {}, false, &now);
    // Filed out of order: the walk goes by node id all the same.
    stamp.dependents[6] = {nullptr, 7};
    stamp.dependents[5] = {nullptr, 7};
    return stamp;
  }

  NSquemot::LocalTimeZone zone_{"Europe/Prague"};
};

TEST_F(LiveChangeStamps, TwoDependentNodesStampEachLinkedOrderOnce) {
  const HistoryStamp stamp = CustomerStamp();
  ASSERT_TRUE(stamp.WriteHistory(db_, archive_, 42, nullptr, &log_)) << Joined(log_);

  struct Count {
    const char* what;
    Database* database;
    const char16_t* query;
    long expected;
  };
  const Count counts[] = {
      {"main: the linked orders carry the local date, time and author", &db_,
       u"SELECT count(*)::integer FROM rt_orders WHERE pdk IN (1, 2, 3) AND lath = 42 AND chdt = '2026-03-01' AND "
       u"chtm = '1900-01-01 12:00:00'",
       3},
      {"main: the unlinked order keeps its stamp", &db_,
       u"SELECT count(*)::integer FROM rt_orders WHERE pdk = 4 AND lath = 41 AND chdt = '2026-01-01'", 1},
      {"archive: one version per linked order at the universal time", &archive_,
       u"SELECT count(DISTINCT pdk)::integer * 10 + count(*)::integer FROM rt_orders WHERE __histdt__ = "
       u"'2026-03-01 11:00:00.25' AND pdk IN (1, 2, 3) AND lath = 42 AND chtm = '1900-01-01 12:00:00'",
       33},
      {"archive: the new versions copy the rest of the newest one", &archive_,
       u"SELECT count(*)::integer FROM rt_orders WHERE __histdt__ = '2026-03-01 11:00:00.25' AND ((pdk = 1 AND "
       u"title = 'buyer' AND payer = 8) OR (pdk = 2 AND title = 'payer' AND customer = 8) OR (pdk = 3 AND title = "
       u"'both'))",
       3},
      {"archive: nothing else", &archive_, u"SELECT count(*)::integer FROM rt_orders", 7},
      {"history: one entry per linked order by the author", &archive_,
       u"SELECT count(DISTINCT dkey)::integer * 10 + count(*)::integer FROM ht_orders WHERE __histdt__ = "
       u"'2026-03-01 11:00:00.25' AND userid = 42 AND dkey IN (1, 2, 3)",
       33},
      {"history: nothing else", &archive_, u"SELECT count(*)::integer FROM ht_orders", 7},
  };
  for (const Count& c : counts) EXPECT_EQ(QueryInt(*c.database, c.query), c.expected) << c.what;

  // The same stamp again: every stamp is already there.
  const long main_rows_before = QueryInt(db_, u"SELECT sum(xmin::text::integer)::integer FROM rt_orders");
  ASSERT_TRUE(stamp.WriteHistory(db_, archive_, 42, nullptr, &log_)) << Joined(log_);
  EXPECT_EQ(QueryInt(db_, u"SELECT sum(xmin::text::integer)::integer FROM rt_orders"), main_rows_before);
  EXPECT_EQ(QueryInt(archive_, u"SELECT count(*)::integer FROM rt_orders"), 7);
  EXPECT_EQ(QueryInt(archive_, u"SELECT count(*)::integer FROM ht_orders"), 7);
}

}  // namespace
}  // namespace vantorel

// The lock procedures on the private PostgreSQL cluster, called as the
// server calls them.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <string>
#include <thread>

#include "database/process_time_zone.h"
#include "database/server_database.h"
#include "local_time_zone.h"
#include "system_procedures/live_locks.h"

namespace vantorel {
namespace {

using test_support::Answer;
using test_support::LiveLocks;

TEST_F(LiveLocks, LockCasesInTurn) {
  enum Kind { kLock, kUnlock };
  struct Step {
    const char* what;
    Kind kind;
    std::optional<int64_t> user;
    const char16_t* text;
    int32_t expected;
  };
  const Step steps[] = {
      {"a free lock is taken", kLock, 1, u"Doc", 1},
      {"the holder renews it", kLock, 1, u"Doc", 2},
      {"another user is refused", kLock, 2, u"Doc", 3},
      {"the text is compared without case", kLock, 2, u"doc", 3},
      {"the holder renews it in another case", kLock, 1, u"DOC", 2},
      {"another user's unlock is refused", kUnlock, 2, u"Doc", 3},
      {"an unlock without user removes it", kUnlock, std::nullopt, u"Doc", 1},
      {"now another user takes it", kLock, 2, u"Doc", 1},
      {"the holder releases it in another case", kUnlock, 2, u"dOC", 1},
      {"unlocking a missing lock for a user", kUnlock, 1, u"Doc", 2},
      {"unlocking a missing lock without user", kUnlock, std::nullopt, u"Doc", 1},
      {"a user the users table lacks: the insert fails", kLock, 99, u"Doc", 0},
      {"a NULL user: the insert fails", kLock, std::nullopt, u"Doc", 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const int32_t status = step.kind == kLock ? Lock(step.user, step.text) : Unlock(step.user, step.text);
    EXPECT_EQ(status, step.expected);
  }
  EXPECT_EQ(Status(u"Doc"), test_support::Rows{}) << "nothing is left behind";
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*)::integer FROM tbllocks"), 0);
}

TEST_F(LiveLocks, ExpiryAndLocksWithoutOne) {
  // Without @till the lock has no expiry: the status shows NULL, and only
  // an unlock removes it.
  EXPECT_EQ(Lock(1, u"forever", std::nullopt), 1);
  EXPECT_EQ(Status(u"forever"), (test_support::Rows{{"1", "NULL"}}));
  EXPECT_EQ(Lock(2, u"forever", 0), 3);

  // An expiry of 0 s is over at once: the lock is not live, and the next
  // call purges it, so another user gets it.
  EXPECT_EQ(Lock(1, u"brief", 0), 1);
  EXPECT_EQ(Status(u"brief"), test_support::Rows{});
  EXPECT_EQ(Lock(2, u"brief", 600), 1);
  const test_support::Rows taken = Status(u"brief");
  ASSERT_EQ(taken.size(), 1U);
  EXPECT_EQ(taken[0][0], "2");
  // The expiry is the call's time plus @till seconds.
  EXPECT_EQ(QueryInt(db_,
                     u"SELECT CASE WHEN until BETWEEN LOCALTIMESTAMP + interval '595 seconds' AND "
                     u"LOCALTIMESTAMP + interval '605 seconds' THEN 1 ELSE 0 END FROM tbllocks WHERE string = 'brief'"),
            1);
  // A holder's renewal with NULL takes the expiry away.
  EXPECT_EQ(Lock(2, u"brief", std::nullopt), 2);
  EXPECT_EQ(Status(u"brief"), (test_support::Rows{{"2", "NULL"}}));
  // An unlock purges expired locks of every text.
  EXPECT_EQ(Lock(3, u"gone", 0), 1);
  EXPECT_EQ(Unlock(3, u"other"), 2);
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*)::integer FROM tbllocks WHERE string = 'gone'"), 0);
}

// SQL Server cuts a text to the parameter's width; so does the twin, which
// would otherwise fail the insert into the 200-character column.
TEST_F(LiveLocks, ALongTextIsCutTo200Characters) {
  const std::u16string long_text(250, u'x');
  EXPECT_EQ(Lock(1, long_text), 1);
  EXPECT_EQ(QueryInt(db_, u"SELECT length(string) FROM tbllocks"), 200);
  EXPECT_EQ(Status(std::u16string(200, u'x')).size(), 1U);
  EXPECT_EQ(Lock(2, std::u16string(200, u'x') + u"different tail"), 3) << "the same lock once cut";
  EXPECT_EQ(Unlock(1, long_text), 1);
}

// The server's connections run in the process's time zone, so a lock's
// expiry, read from the server's clock, is the process's local time plus
// @till, on a cluster that runs in another zone.
TEST_F(LiveLocks, TimesAreTheProcessLocalTime) {
  // Nepal's offset (+05:45) is no other zone's.
  std::optional<NSquemot::LocalTimeZone> zone(std::in_place, "Asia/Kathmandu");
  ProcessTimeZone::Get().FindAgain();
  const std::u16string archive_name = name_.substr(0, 57) + u"_arch";
  Run(admin_, (u"DROP DATABASE IF EXISTS " + archive_name + u" WITH (FORCE)").c_str());
  ASSERT_TRUE(admin_.ResetStatement(nullptr, false));
  Run(admin_, (u"CREATE DATABASE " + archive_name).c_str());
  ASSERT_TRUE(admin_.ResetStatement(nullptr, false));
  {
    ServerDatabase main(scratch_params_, name_.c_str(), nullptr);
    ServerDatabase archive(scratch_params_, archive_name.c_str(), nullptr);
    ASSERT_TRUE(main.IsConnected() && archive.IsConnected());
    const time_t now = time(nullptr);
    tm local{};
    ASSERT_NE(localtime_r(&now, &local), nullptr);
    const long process_local = static_cast<long>(now + local.tm_gmtoff);
    auto local_seconds = [](Database& db, const char16_t* sql) { return QueryInt(db, sql); };
    constexpr char16_t kLocal[] = u"SELECT EXTRACT(EPOCH FROM LOCALTIMESTAMP)::integer";
    EXPECT_LE(std::labs(local_seconds(main, kLocal) - process_local), 5);
    EXPECT_LE(std::labs(local_seconds(archive, kLocal) - process_local), 5);
    EXPECT_GT(std::labs(local_seconds(db_, kLocal) - process_local), 60) << "the cluster runs in another zone";

    const Answer taken = Call(main, log_, LockRoutine(), LockArguments(1, u"zone", 3600));
    EXPECT_TRUE(taken.ok && taken.status == 1);
    EXPECT_LE(std::labs(local_seconds(main, u"SELECT EXTRACT(EPOCH FROM until)::integer FROM tbllocks") -
                        (process_local + 3600)),
              5);
  }
  zone.reset();
  ProcessTimeZone::Get().FindAgain();
  (void)admin_.ResetStatement(nullptr, false);
  Run(admin_, (u"DROP DATABASE IF EXISTS " + archive_name + u" WITH (FORCE)").c_str());
}

// Against the installed routines a second pass queues nothing, with
// unicodedb switched as well: the twins have no width words.
TEST_F(LiveLocks, ASecondPassQueuesNothing) {
  EXPECT_FALSE(Generate()) << Joined(procedures_);
  test_.settings().SetFlag(flag::unicodedb, true);
  EXPECT_FALSE(Generate()) << Joined(procedures_);
}

}  // namespace
}  // namespace vantorel

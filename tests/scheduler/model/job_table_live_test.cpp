// The job-table writers on the live server with the canonical schema: the
// rows they leave in tbljobs and tbljoblog, read back with SQL.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "canonical_users.h"
#include "database/server_database.h"
#include "foundation/text/utf.h"
#include "job_world.h"
#include "local_time_zone.h"
#include "scheduler/model/job.h"
#include "statement_log.h"

namespace vantorel {
namespace {

using test_support::FakeJobHost;
using test_support::LocalWallTime;

// Stores, counts, logs and deletes jobs on a real server and compares whole tables, read as one
// text per row, with the expected lines. The writers work through main_ or through a slot that
// host_.open_slot fills, while the rows are read back through db_, a connection of the fixture.
// Set-up has to empty both tables and add users 7 and 5 before any job is stored, and the tests
// call the writers directly without running a job.
class LiveTableJob final : public Job {
 public:
  explicit LiveTableJob(FakeJobHost& job_host) : Job(&job_host, nullptr, u"") {}
  [[nodiscard]] bool Execute() override { return true; }
};

class JobTableLiveTest : public test_support::CanonicalUsers {
 protected:
  void SetUp() override {
    CanonicalUsers::SetUp();
    // A skip or a fatal failure in the base set-up returns only from that function, so it has to
    // be asked for here before any SQL is sent.
    if (IsSkipped() || HasFatalFailure()) return;
    // Both tables must start empty, because JobRows and LogRows compare all that is in them.
    Sql(u"DELETE FROM tbljoblog");
    Sql(u"DELETE FROM tbljobs");
    AddUsers({ReferencedField::kUserId}, {u"7, 'anna'", u"5, 'boris'"});
    main_ = std::make_unique<ServerDatabase>(scratch_params_, name_.c_str(), nullptr);
    ASSERT_TRUE(main_->IsConnected());
    host_.main_database = main_.get();
    host_.now = LocalWallTime(2026, 3, 10, 8, 30, 0);
    // Counts requests, not connections: a slot that is already filled keeps its connection but
    // still raises slot_opens_.
    host_.open_slot = [this](std::unique_ptr<ServerDatabase>& slot) {
      ++slot_opens_;
      if (!slot) slot = std::make_unique<ServerDatabase>(scratch_params_, name_.c_str(), nullptr);
      return slot->IsConnected();
    };
  }

  void TearDown() override {
    // The jobs are locals of the test bodies, so their destructors, which may still write to the
    // server, have run before this connection goes.
    main_.reset();
    // The next test's set-up removes the users these rows refer to.
    if (db_.IsConnected()) {
      Sql(u"DELETE FROM tbljoblog");
      Sql(u"DELETE FROM tbljobs");
    }
    CanonicalUsers::TearDown();
  }

  // The job is only filled in, not stored. Its values return in the expected rows: user 7, type 2
  // for kJobTypeExport and the start 09:15:00.
  std::unique_ptr<LiveTableJob> NewJob(int64_t id) {
    auto job = std::make_unique<LiveTableJob>(host_);
    job->id = id;
    job->user = 7;
    job->type = kJobTypeExport;
    job->next_run = LocalWallTime(2026, 3, 10, 9, 15, 0);
    return job;
  }

  // The rows of `sql`, one text per row.
  std::vector<std::string> Rows(const std::u16string& sql) {
    std::vector<std::string> rows;
    // Holds 262144 UTF-16 units, enough for the text of somewhat more than 204800 units that one
    // test stores. The length passed to BindCol is in bytes, hence the doubling.
    std::vector<char16_t> text(std::size_t{256} * 1024);
    SQLLEN indicator = 0;
    if (db_.ExecDirect(nullptr, sql.c_str()) &&
        db_.BindCol(nullptr, 1, SQL_C_WCHAR, text.data(), static_cast<int32_t>(text.size() * 2), &indicator)) {
      while (db_.Fetch(nullptr)) rows.push_back(indicator == SQL_NULL_DATA ? "" : NSquemot::ToUtf8(text.data()));
    }
    EXPECT_TRUE(db_.ResetStatement(nullptr, false));
    return rows;
  }

  std::vector<std::string> JobRows() {
    // concat_ws leaves out null arguments, which would shift the later columns, so each column
    // that may be null is turned into the word NULL. The last column is the length of the element,
    // 6 for <job/>, and not its text.
    return Rows(
        u"SELECT concat_ws('|', id, uid, coalesce(impuid::text, 'NULL'), type, start, deleted, coalesce(name, "
        u"'NULL'), count, coalesce(length(data)::text, 'NULL')) FROM tbljobs ORDER BY id");
  }

  std::vector<std::string> LogRows() {
    // Ordered by id, since the rows of one run can share both dt and perf.
    return Rows(
        u"SELECT concat_ws('|', jid, ord, dt, status, coalesce(detail, 'NULL'), to_char(perf, "
        u"'YYYY-MM-DD HH24:MI:SS.MS'), coalesce(\"out\", 'NULL')) FROM tbljoblog ORDER BY id");
  }

  // LocalWallTime goes through mktime, which depends on the process's time zone; a fixed zone
  // keeps the times the same on every machine.
  NSquemot::LocalTimeZone zone_{"Europe/Prague"};
  FakeJobHost host_;
  std::unique_ptr<ServerDatabase> main_;
  int slot_opens_ = 0;
};

TEST_F(JobTableLiveTest, AddedRowsKeepEveryColumn) {
  struct Case {
    const char* name;
    int64_t id;
    std::u16string job_name;
    int64_t impersonator;
    std::optional<std::u16string> xml;
    bool through_slot;
    std::string row;
  };
  std::u16string czech;
  while (czech.size() < std::size_t{200} * 1024) czech += u"Příliš žluťoučký kůň úpěl ďábelské ódy. ";
  // Every character used here is a single UTF-16 unit, so large.size() equals the character count
  // that length(data) returns. A character outside the basic plane would break that.
  const std::u16string large = u"<job type=\"export\" note=\"" + czech + u"\"/>";
  const std::vector<Case> cases = {
      {"named, impersonated", 11, u"Noční export", 5, u"<job/>", false,
       "11|7|5|2|2026-03-10 09:15:00|f|Noční export|0|6"},
      {"no name, no impersonator", 12, u"", 0, u"<job/>", false, "12|7|NULL|2|2026-03-10 09:15:00|f|NULL|0|6"},
      {"no element", 13, u"x", 0, std::nullopt, true, "13|7|NULL|2|2026-03-10 09:15:00|f|x|0|NULL"},
      {"200 KB of Czech", 14, u"", 0, large, true,
       "14|7|NULL|2|2026-03-10 09:15:00|f|NULL|0|" + std::to_string(large.size())},
  };
  std::unique_ptr<ServerDatabase> slot;
  // Grows by one row per case and is compared with the whole table, so a call that changed an
  // earlier row would show as well.
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    auto job = NewJob(c.id);
    job->name = c.job_name;
    job->impersonator = c.impersonator;
    ASSERT_TRUE(job->AddToDatabase(c.xml, c.through_slot ? &slot : nullptr)) << c.name << host_.instance_log.Text();
    EXPECT_EQ(job->State() & kJobHasRow, kJobHasRow) << c.name;
    EXPECT_EQ(job->Options() & kJobInDb, kJobInDb) << c.name;
    expected.push_back(c.row);
    EXPECT_EQ(JobRows(), expected) << c.name;
  }
  // Cases 13 and 14 each ask for the slot, and the second finds it already filled.
  EXPECT_EQ(slot_opens_, 2);
  // The length in the row would not reveal changed characters, so the text itself is compared
  // once.
  EXPECT_EQ(Rows(u"SELECT data FROM tbljobs WHERE id = 14"), std::vector<std::string>{NSquemot::ToUtf8(large)});

  // Without a connection, and with a slot that does not open.
  host_.main_database = nullptr;
  EXPECT_FALSE(NewJob(20)->AddToDatabase(u"<job/>", nullptr));
  host_.open_slot = [](std::unique_ptr<ServerDatabase>&) { return false; };
  std::unique_ptr<ServerDatabase> closed;
  EXPECT_FALSE(NewJob(21)->AddToDatabase(u"<job/>", &closed));
  EXPECT_EQ(JobRows(), expected);
}

TEST_F(JobTableLiveTest, DeletionMarksTheRowAndTheCountFollowsTheRunNumber) {
  test_support::StatementLog statements;
  statements.Watch(*cluster_, *main_);
  // A fatal failure inside Watch returns only from Watch, so the test has to stop itself.
  if (HasFatalFailure()) return;

  // Never stored: only the flag, and nothing reaches the server.
  auto fresh = NewJob(30);
  EXPECT_TRUE(fresh->DeleteFromDatabase(host_.now));
  EXPECT_TRUE(fresh->UpdateRunCount());
  EXPECT_EQ(fresh->State(), kJobDeleted);
  EXPECT_TRUE(statements.SinceLastLook().empty());

  auto stored = NewJob(31);
  ASSERT_TRUE(stored->AddToDatabase(u"<job/>", nullptr));
  // UpdateRunCount writes this number into the count column: row 31 ends in 6|6, the count and
  // then the length of <job/>, while row 32 keeps 0|6.
  stored->run_number = 6;
  ASSERT_TRUE(stored->UpdateRunCount());
  auto gone = NewJob(32);
  ASSERT_TRUE(gone->AddToDatabase(u"<job/>", nullptr));
  EXPECT_EQ(JobRows(), (std::vector<std::string>{"31|7|NULL|2|2026-03-10 09:15:00|f|NULL|6|6",
                                                 "32|7|NULL|2|2026-03-10 09:15:00|f|NULL|0|6"}));
  EXPECT_EQ(test_support::Occurrences(statements.SinceLastLook(), "prjobcount"), 1U);

  std::unique_ptr<ServerDatabase> slot;
  EXPECT_TRUE(stored->DeleteFromDatabase(host_.now, &slot));
  // Once its row is marked the job drops kJobHasRow, so its destructor has no row left to delete.
  EXPECT_EQ(stored->State() & (kJobHasRow | kJobDeleted), kJobDeleted);
  // A deleted job with its row deletes it when it goes.
  gone->SetState(kJobDeleted);
  gone.reset();
  EXPECT_EQ(JobRows(), (std::vector<std::string>{"31|7|NULL|2|2026-03-10 09:15:00|t|NULL|6|6",
                                                 "32|7|NULL|2|2026-03-10 09:15:00|t|NULL|0|6"}));
}

TEST_F(JobTableLiveTest, LogRowsCarryTheRunTheDueTimeAndTheClock) {
  auto job = NewJob(40);
  ASSERT_TRUE(job->AddToDatabase(u"<job/>", nullptr));
  job->run_number = 3;
  // 09:15:00 planned; the clock reads 09:15:02.345 when the row is written.
  host_.now = LocalWallTime(2026, 3, 10, 9, 15, 2);
  // Added by NowMilliseconds only. The clock supplies perf, while dt comes from the job's planned
  // run, so the two columns differ by 2.345 seconds.
  host_.extra_milliseconds = 345;
  const std::string dt = "2026-03-10 09:15:00";
  ASSERT_TRUE(job->LogRun(kJobLogSucceeded, std::nullopt, std::nullopt)) << host_.instance_log.Text();
  ASSERT_TRUE(job->LogRun(kJobLogFailed, "Chyba: soubor nenalezen", "řádek 1\nřádek 2"));
  ASSERT_TRUE(job->LogRunWide(kJobLogSkipped, u"Pozastaveno – přeskočeno", std::nullopt));
  // A failed run with a failsafe plan is due by the earlier failsafe run.
  job->failsafe = std::make_unique<FailsafePlan>();
  job->failsafe->next_run = LocalWallTime(2026, 3, 10, 9, 5, 0);
  job->SetState(kJobLastFailed);
  // An absent detail becomes NULL, but an empty output stays an empty text, which is why the last
  // expected row ends in a bare bar.
  ASSERT_TRUE(job->LogRunWide(kJobLogMessage, std::nullopt, ""));
  const std::string perf = "2026-03-10 09:15:02.345";
  EXPECT_EQ(LogRows(), (std::vector<std::string>{
                           "40|3|" + dt + "|0|NULL|" + perf + "|NULL",
                           "40|3|" + dt + "|1|Chyba: soubor nenalezen|" + perf + "|řádek 1\nřádek 2",
                           "40|3|" + dt + "|2|Pozastaveno – přeskočeno|" + perf + "|NULL",
                           "40|3|2026-03-10 09:05:00|4|NULL|" + perf + "|",
                       }));
}

}  // namespace
}  // namespace vantorel

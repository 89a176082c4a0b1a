// Loading stored jobs on the live server with the canonical schema: rows
// and log rows written through the job-table writers, then read back by a
// new scheduler with the test kinds in its factory.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "canonical_users.h"
#include "database/server_database.h"
#include "foundation/buffer/buffer.h"
#include "foundation/text/utf.h"
#include "local_time_zone.h"
#include "model/job_world.h"
#include "scheduler/job_scheduler.h"
#include "users/user_entry.h"

namespace vantorel {
namespace {

using test_support::FakeJobHost;
using test_support::LocalWallTime;
using test_support::StoredTestJob;

// Serves only to write rows: Store uses its database methods and never queues it, so Execute is
// not run here.
class LoadLiveRowJob final : public Job {
 public:
  explicit LoadLiveRowJob(FakeJobHost& job_host) : Job(&job_host, nullptr, u"") {}
  [[nodiscard]] bool Execute() override { return true; }
};

// What one stored row is and what the load makes of it.
struct LoadLiveRow {
  // Also stored as the job's name, so the log lines expected for skipped rows contain it, as in
  // "2003010: Type zero".
  const char* name;
  int64_t id;
  int64_t type;
  std::u16string element;
  int64_t start_offset;             // from now
  // Empty means the job has no logged run, which the load treats differently from a latest status
  // of 1 or 2.
  std::vector<uint8_t> log_status;  // log rows in order; the last is the latest
  bool deleted_row;                 // the row is marked deleted before the load
  // For example "true/false" is a job kept in the queue, marked deleted, whose last run doesn't
  // count as failed.
  const char* listed;               // "absent", or the deleted and last-failed flags as "d/l"
};

class JobLoadLiveTest : public test_support::CanonicalUsers {
 protected:
  void SetUp() override {
    CanonicalUsers::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here before the database is touched.
    if (IsSkipped() || HasFatalFailure()) return;
    // Both tables start empty because the tests check the next job id, which follows from the
    // highest id stored.
    Sql(u"DELETE FROM tbljoblog");
    Sql(u"DELETE FROM tbljobs");
    // User 7 has to exist twice: in the database, where Store writes it as the rows' owner, and in
    // the host's user list below.
    AddUsers({ReferencedField::kUserId}, {u"7, 'anna'"});
    main_ = std::make_unique<ServerDatabase>(scratch_params_, name_.c_str(), nullptr);
    ASSERT_TRUE(main_->IsConnected());
    host_.main_database = main_.get();
    // A fixed clock keeps the offsets and the validity dates meaningful: a validity ending on
    // 2026-01-02 is already over at this time.
    host_.now = LocalWallTime(2026, 3, 10, 8, 30, 0);
    host_.SetUsers({{7, u"anna", {kRightAdmin}}});
    for (int64_t type = kJobTypeImport; type <= kJobTypeStore; ++type) {
      // The service type is left without a maker on purpose; the row named "Not built" depends on
      // it.
      if (type != kJobTypeService) ASSERT_TRUE(scheduler_.factory().Register(type, &StoredTestJob::Make));
    }
  }

  // Runs after a skipped SetUp too, hence the connection check. The queue is cleared while the
  // main connection still exists, and the base is torn down last because the deletes need its
  // connection.
  void TearDown() override {
    scheduler_.Clear(false);
    main_.reset();
    if (db_.IsConnected()) {
      Sql(u"DELETE FROM tbljoblog");
      Sql(u"DELETE FROM tbljobs");
    }
    CanonicalUsers::TearDown();
  }

  // Writes the row and its log rows through the job-table writers.
  void Store(const LoadLiveRow& row) {
    // Each row gets its own short-lived job. A failed ASSERT in here ends only this helper; the
    // calling test goes on with its next row.
    LoadLiveRowJob job(host_);
    job.id = row.id;
    job.user = 7;
    job.type = row.type;
    job.name = NSquemot::ToUtf16(row.name);
    // With an offset of -7200 the stored start is 06:30, two hours before the host's 08:30.
    job.next_run = host_.now + row.start_offset;
    ASSERT_TRUE(job.AddToDatabase(std::u16string_view(row.element), nullptr)) << row.name;
    for (const uint8_t status : row.log_status) ASSERT_TRUE(job.LogRun(status, std::nullopt, std::nullopt));
    if (row.deleted_row) ASSERT_TRUE(job.DeleteFromDatabase(kNoJobTime));
    job.ClearState(kJobHasRow | kJobDeleted);
  }

  // The first column of the first row as text.
  std::string Text(const std::u16string& sql) { return QueryText(db_, sql); }

  // The listed jobs' deleted and last-failed flags, by id.
  std::map<int64_t, std::string> Listed() {
    // System jobs are included, so no loaded job is hidden by its type. A job that isn't listed
    // has no key in the map.
    NSquemot::Buffer out;
    scheduler_.WriteJobList(out, JobListFilter{true, {}, {}, {}, {}});
    std::string text;
    out.MoveToStdString(text);
    QDomDocument document;
    EXPECT_TRUE(document.setContent(QString::fromStdString(text))) << text;
    std::map<int64_t, std::string> listed;
    for (QDomElement job = document.documentElement().firstChildElement(); !job.isNull();
         job = job.nextSiblingElement()) {
      listed[job.attribute(QStringLiteral("id")).toLongLong()] =
          (job.attribute(QStringLiteral("deleted")) + QStringLiteral("/") +
           job.attribute(QStringLiteral("last-failed")))
              .toStdString();
    }
    return listed;
  }

  // Declared first so that the time zone is in force before SetUp computes any local time and
  // outlives the other members. The scheduler comes after the host it is built with and is
  // therefore destroyed before it.
  NSquemot::LocalTimeZone zone_{"Europe/Prague"};
  FakeJobHost host_;
  std::unique_ptr<ServerDatabase> main_;
  JobScheduler scheduler_{host_};
};

// A row that can't be used is logged and skipped without failing the load. One-time jobs whose
// time has passed, and jobs past their end, stay in the queue marked deleted, while their rows
// keep deleted = false: ids 1, 3, 6 and 8 are still in the final query.
TEST_F(JobLoadLiveTest, EachRowIsMadeAdjustedOrSkipped) {
  const int64_t past = -7200;
  // Rows 3 and 5 hold the same two statuses in opposite order, so they show that only the latest
  // counts: ending in 0 marks the one-time job deleted, ending in 2 keeps it for its failsafe.
  // When-off also keeps a missed one-time job. Last-failed turns true only for row 7, which both
  // repeats and has a failsafe.
  const std::vector<LoadLiveRow> rows = {
      {"one-time in the past", 1, kJobTypeImport, u"<job/>", past, {}, false, "true/false"},
      {"one-time in the past, when-off",
       2,
       kJobTypeImport,
       u"<job when-off=\"true\"/>",
       past,
       {},
       false,
       "false/false"},
      {"failsafe, latest status 0",
       3,
       kJobTypeImport,
       u"<job failsafe=\"hourly\"/>",
       past,
       {2, 0},
       false,
       "true/false"},
      {"failsafe, latest status 1", 4, kJobTypeImport, u"<job failsafe=\"hourly\"/>", past, {1}, false, "false/false"},
      {"failsafe, latest status 2",
       5,
       kJobTypeImport,
       u"<job failsafe=\"hourly\"/>",
       past,
       {0, 2},
       false,
       "false/false"},
      {"failsafe, no log row", 6, kJobTypeImport, u"<job failsafe=\"hourly\"/>", past, {}, false, "true/false"},
      {"repeating with failsafe, latest status 2",
       7,
       kJobTypeRequest,
       u"<job repeat=\"daily\" failsafe=\"hourly\"/>",
       past,
       {2},
       false,
       "false/true"},
      {"repeating past its end",
       8,
       kJobTypeRequest,
       u"<job repeat=\"hourly\" validity=\"from-2026-01-01 00:00 to-2026-01-02 00:00\"/>",
       past,
       {},
       false,
       "true/false"},
      {"a deleted row", 9, kJobTypeImport, u"<job/>", 3600, {}, true, "absent"},
      {"Type zero", 10, 0, u"<job/>", 3600, {}, false, "absent"},
      {"Type eleven", 11, 11, u"<job/>", 3600, {}, false, "absent"},
      {"Invalid",
       12,
       kJobTypeRequest,
       u"<job invalid=\"true\"><login password=\"Tajne-Heslo-42\"/></job>",
       3600,
       {},
       false,
       "absent"},
      {"Not built", 13, kJobTypeService, u"<job/>", 3600, {}, false, "absent"},
      {"one-time in the future", 20, kJobTypeExport, u"<job/>", 3600, {}, false, "false/false"},
  };
  for (const LoadLiveRow& row : rows) Store(row);
  // A job queued before the load goes.
  scheduler_.Insert(std::make_unique<PlannedJob>("Before"), false);

  ASSERT_TRUE(scheduler_.LoadJobs()) << host_.instance_log.Text();
  const std::map<int64_t, std::string> listed = Listed();
  for (const LoadLiveRow& row : rows) {
    SCOPED_TRACE(row.name);
    const auto found = listed.find(row.id);
    EXPECT_EQ(found == listed.end() ? std::string("absent") : found->second, row.listed);
  }
  // Fourteen rows less the five absent ones. The loop above looks up only stored ids, so a stray
  // extra job would be noticed only here.
  EXPECT_EQ(listed.size(), 9U);
  const std::string log = host_.instance_log.Text();
  // A type without a maker is logged with the job's name alone; an element that its kind refuses
  // is logged with id, type and name.
  EXPECT_NE(log.find("2003010: Type zero\n"), std::string::npos) << log;
  EXPECT_NE(log.find("2003010: Type eleven\n"), std::string::npos) << log;
  EXPECT_NE(log.find("2003010: Not built\n"), std::string::npos) << log;
  EXPECT_NE(log.find("2003011: 12, request, Invalid\n"), std::string::npos) << log;
  // The refused element holds a password, so no part of the element's text may reach the log.
  EXPECT_EQ(log.find("Tajne-Heslo"), std::string::npos) << log;
  // The counter goes on from the highest stored id, deleted rows included.
  EXPECT_EQ(scheduler_.NewJobId(), 21);
  // The skipped rows stay as they were.
  EXPECT_EQ(Text(u"SELECT string_agg(id::text, ',' ORDER BY id) FROM tbljobs WHERE deleted = false"),
            "1,2,3,4,5,6,7,8,10,11,12,13,20");
}

TEST_F(JobLoadLiveTest, AnEmptyTableGivesTheFirstJobIdOne) {
  // Moves the counter off its initial value first, so the 1 below shows that the load reset it.
  static_cast<void>(scheduler_.NewJobId());
  ASSERT_TRUE(scheduler_.LoadJobs()) << host_.instance_log.Text();
  EXPECT_EQ(scheduler_.JobCount(), 0U);
  EXPECT_EQ(scheduler_.NewJobId(), 1);
}

// A missing connection makes the load report failure, unlike an empty table, which loads
// successfully with no jobs.
TEST_F(JobLoadLiveTest, WithoutAMainConnectionNothingLoads) {
  host_.main_database = nullptr;
  EXPECT_FALSE(scheduler_.LoadJobs());
  EXPECT_EQ(scheduler_.JobCount(), 0U);
}

}  // namespace
}  // namespace vantorel

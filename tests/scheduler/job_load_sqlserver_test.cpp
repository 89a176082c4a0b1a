// Loading stored jobs on SQL Server, through the scripted driver: the job
// element read whole or in pieces, the rows the factory cannot make or that
// are invalid, the adjustment by the last run, and the failures that leave
// the queue empty and every lock free.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <QDomDocument>
#include <chrono>
#include <ctime>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/buffer/buffer.h"
#include "foundation/text/utf.h"
#include "scheduler_world.h"
#include "users/user_entry.h"

namespace vantorel {
namespace {

using test_support::FakeLongColumn;
using test_support::FakeResponse;
using test_support::FakeResultSet;
using test_support::StoredTestJob;

// The scripted driver looks up its response by statement text, so this must match the scheduler's
// call character for character.
constexpr char16_t kLoadCall[] = u"{? = call prloadjobs}";

// A local time as the table's timestamp text.
std::u16string LoadStampText(int64_t time) {
  // The result is 19 characters, well inside the 32-byte buffer. It is plain ASCII, so widening
  // each char to char16_t gives correct UTF-16.
  const auto seconds = static_cast<std::time_t>(time);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  const size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return std::u16string(text, text + length);
}

// The raw bytes of the code units in the machine's own order, two per unit and without a
// terminator, as the scripted long column holds them.
std::string LoadUtf16Bytes(std::u16string_view text) {
  return {reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t)};
}

// One row of the second set: id, uid, impuid, type, start, name, count,
// status, dt.
using LoadRowCells = std::vector<std::optional<std::u16string>>;

// The attributes of the listed job with `id`; empty when it is not listed.
std::map<std::string, std::string> LoadListedJob(const JobScheduler& scheduler, int64_t id) {
  // System jobs are included, so the id alone decides. For an unlisted job the first child is null
  // and has no attributes, so the map is empty and a caller's at() throws.
  NSquemot::Buffer out;
  scheduler.WriteJobList(out, JobListFilter{true, id, {}, {}, {}});
  std::string text;
  out.MoveToStdString(text);
  QDomDocument document;
  EXPECT_TRUE(document.setContent(QString::fromStdString(text))) << text;
  std::map<std::string, std::string> attributes;
  const QDomElement job = document.documentElement().firstChildElement();
  const QDomNamedNodeMap map = job.attributes();
  for (int i = 0; i < map.count(); ++i) {
    const QDomAttr attribute = map.item(i).toAttr();
    attributes[attribute.name().toStdString()] = attribute.value().toStdString();
  }
  return attributes;
}

class JobLoadSqlServerTest : public test_support::SchedulerWorld {
 protected:
  void SetUp() override {
    SchedulerWorld::SetUp();
    host_.SetUsers({{7, u"admin", {kRightAdmin}}, {8, u"clerk", {kRightRequests}}});
    // All types in the range share one maker, except the service type, which stays unregistered
    // for the test of rows that are not queued.
    for (int64_t type = kJobTypeImport; type <= kJobTypeStore; ++type) {
      if (type != kJobTypeService) ASSERT_TRUE(scheduler_.factory().Register(type, &StoredTestJob::Make));
    }
  }

  // Scripts the call: the highest id, one row and its element.
  void ScriptLoad(std::optional<std::u16string> highest, const std::vector<LoadRowCells>& rows,
                  std::optional<std::u16string> element, int64_t status = 0, bool no_total = false) {
    // Replaces the whole response and the long column, so a loop can script a new load on each
    // pass.
    FakeResponse response;
    response.sets.push_back(FakeResultSet{1, {{std::move(highest)}}});
    // Ten columns, though Row fills only nine cells: the tenth is the job element, served through
    // long_columns instead. That column is set once per script, so all rows of one script would
    // share the same element.
    response.sets.push_back(FakeResultSet{10, rows});
    // The routine's return value, bound to the leading "? =" of the call; a nonzero one such as 5
    // makes the load fail.
    response.outputs = {{status}};
    driver_.responses[kLoadCall] = response;
    FakeLongColumn column;
    column.null = !element;
    if (element) column.bytes = LoadUtf16Bytes(*element);
    // When set, the driver doesn't say how long the element is, and the reader has to go on piece
    // by piece until the end.
    column.no_total = no_total;
    driver_.long_columns[10] = column;
  }

  // Status and run time are either both set or both null; null stands for a job without a logged
  // run. The owner is user 7 and the run count 3, values that the tests check again after the
  // load.
  LoadRowCells Row(int64_t id, int64_t type, int64_t start, std::optional<int64_t> status = std::nullopt,
                   std::u16string name = u"Nightly") {
    const auto number = [](int64_t value) { return NSquemot::ToUtf16(std::to_string(value)); };
    return {number(id),
            u"7",
            std::nullopt,
            number(type),
            LoadStampText(start),
            std::move(name),
            u"3",
            status ? std::optional<std::u16string>(number(*status)) : std::nullopt,
            status ? std::optional<std::u16string>(LoadStampText(start)) : std::nullopt};
  }
};

TEST_F(JobLoadSqlServerTest, ALongElementIsJoinedExactlyFromItsPieces) {
  // A piece holds 2047 characters: elements that just fill one, just pass
  // it, and a long one. Characters of one, two and three UTF-8 bytes, so that
  // a unit lost or doubled at a piece's edge shifts the pattern.
  for (const size_t length : {size_t{2047}, size_t{2048}, size_t{10017}}) {
    std::u16string payload;
    while (payload.size() < length - 17) payload += u"0123456789abcdefčřžé€";
    // The text around the payload takes 17 characters, 14 before it and 3 after, so length 2047
    // leaves 2030 for the payload. Every character in the pattern is a single UTF-16 unit, so the
    // cut can't split one.
    payload.resize(length - 17);
    const std::u16string element = u"<job payload=\"" + payload + u"\"/>";
    ASSERT_EQ(element.size(), length);
    for (const bool no_total : {true, false}) {
      SCOPED_TRACE(std::to_string(length) + (no_total ? " characters, no length told" : " characters, length told"));
      // Host and driver live through all six passes, so their records must be emptied for the
      // counts below to cover one load.
      host_.constructed.clear();
      driver_.get_data_calls.clear();
      ScriptLoad(u"12", {Row(12, kJobTypeRequest, kStart + 60)}, element, 0, no_total);
      ASSERT_TRUE(scheduler_.LoadJobs()) << host_.instance_log.Text();
      ASSERT_EQ(host_.constructed.size(), 1U);
      const JobArguments& made = host_.constructed[0];
      const std::u16string read = made.element.attribute(QStringLiteral("payload")).toStdU16String();
      EXPECT_EQ(read.size(), payload.size());
      // Compared as a bool so that a mismatch doesn't print thousands of characters; the size
      // check before it tells a lost unit from a changed one.
      EXPECT_TRUE(read == payload) << "the joined text differs";
      EXPECT_EQ(made.id, 12);
      EXPECT_EQ(made.user, 7);
      // The null impuid cell has to arrive as no impersonator, not as user 0.
      EXPECT_FALSE(made.impersonator.has_value());
      EXPECT_EQ(made.name, u"Nightly");
      EXPECT_EQ(made.next_run, kStart + 60);
      EXPECT_EQ(made.run_number, 3);
      EXPECT_EQ(made.slot, nullptr);
      // A 4096-byte piece first, then the rest in one read when the length
      // is told, else further 4096-byte pieces.
      ASSERT_FALSE(driver_.get_data_calls.empty());
      // 4096 bytes are 2048 units, and one goes to the terminator, which leaves 2047 characters
      // per piece.
      EXPECT_EQ(driver_.get_data_calls[0].buffer_length, 4096);
      for (size_t i = 1; i < driver_.get_data_calls.size(); ++i) {
        // The one remaining read asks for the rest plus a terminator: for 10017 characters that is
        // 7970 + 1 units, or 15942 bytes.
        EXPECT_EQ(driver_.get_data_calls[i].buffer_length, no_total ? 4096 : 2 * (length - 2047 + 1)) << i;
      }
      // Rounds up: 2047 characters give 1 piece, 2048 give 2 and 10017 give 5. With the length
      // told, there are never more than two reads.
      const size_t pieces = (length + 2046) / 2047;
      EXPECT_EQ(driver_.get_data_calls.size(), no_total ? pieces : std::min<size_t>(pieces, 2));
      // Stays at 1 on every pass because a load replaces the queue instead of adding to it.
      EXPECT_EQ(scheduler_.JobCount(), 1U);
      // The counter goes on from the highest stored id.
      EXPECT_EQ(scheduler_.NewJobId(), 13);
    }
  }
}

// Each case spoils one row in a different way. The load itself still succeeds, queues nothing and
// writes exactly one log line.
TEST_F(JobLoadSqlServerTest, RowsThatAreNotQueued) {
  struct Case {
    const char* name;
    int64_t type;
    std::optional<std::u16string> element;
    uint32_t message;
    std::string detail;
  };
  // Types without a maker give 2003010 with the name only; a bad or missing element gives 2003011
  // with id, type and name. A document type is refused even where the XML is well formed. Several
  // elements carry a password to prove that their text is not logged.
  const std::vector<Case> cases = {
      {"type 0", 0, u"<job/>", 2003010, "Nightly"},
      {"type 11", 11, u"<job/>", 2003010, "Nightly"},
      {"a type whose kind is not built", kJobTypeService, u"<job/>", 2003010, "Nightly"},
      {"an element the kind refuses", kJobTypeRequest,
       u"<job invalid=\"true\"><login user=\"a\" password=\"Secret-Heslo-1\"/></job>", 2003011, "12, request, Nightly"},
      {"a bad validity", kJobTypeAction, u"<job validity=\"sometimes\" password=\"Secret-Heslo-1\"/>", 2003011,
       "12, action, Nightly"},
      {"no element", kJobTypeImport, std::nullopt, 2003011, "12, import, Nightly"},
      {"text that is no document", kJobTypeImport, u"<job password=\"Secret-Heslo-1\">", 2003011,
       "12, import, Nightly"},
      {"a document type", kJobTypeImport, u"<!DOCTYPE job [<!ENTITY e \"x\">]><job a=\"&e;\"/>", 2003011,
       "12, import, Nightly"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptLoad(u"12", {Row(12, c.type, kStart + 60)}, c.element);
    // The log keeps growing over the cases, so only the difference in lines belongs to this load.
    const size_t before = host_.instance_log.Lines().size();
    ASSERT_TRUE(scheduler_.LoadJobs()) << host_.instance_log.Text();
    EXPECT_EQ(scheduler_.JobCount(), 0U);
    const std::vector<test_support::JobLoggedLine> lines = host_.instance_log.Lines();
    ASSERT_EQ(lines.size(), before + 1) << host_.instance_log.Text();
    EXPECT_EQ(lines.back().id, c.message);
    EXPECT_EQ(lines.back().text, c.detail);
    EXPECT_EQ(host_.instance_log.Text().find("Secret-Heslo"), std::string::npos);
    // The row stays as it is.
    EXPECT_EQ(Runs(u"{? = call prdeljob(?)}"), 0U);
  }
}

TEST_F(JobLoadSqlServerTest, AnEmptyTableStartsTheCounterAtZero) {
  // The highest id is null when the table has no rows, and the counter must then start from 0.
  ScriptLoad(std::nullopt, {}, std::nullopt);
  // Advances the counter beforehand, so that the 1 at the end can only come from the load's reset.
  static_cast<void>(scheduler_.NewJobId());
  ASSERT_TRUE(scheduler_.LoadJobs());
  EXPECT_EQ(scheduler_.JobCount(), 0U);
  EXPECT_EQ(scheduler_.NewJobId(), 1);
}

// A missed one-time job is marked deleted unless it is when-off or has a failsafe and a last
// status of 1 or 2. Last-failed needs both a repeating plan and a failsafe, again with status 1 or
// 2; without the failsafe, status 2 leaves it false.
TEST_F(JobLoadSqlServerTest, EachJobIsAdjustedByItsLastRun) {
  struct Case {
    const char* name;
    std::u16string element;
    int64_t start;
    std::optional<int64_t> status;
    const char* deleted;
    const char* last_failed;
  };
  const int64_t past = kStart - 7200;
  const int64_t future = kStart + 7200;
  // The 0x12 case shows that higher bits in the status are ignored: its low bits are 2, so the job
  // is kept just as with a plain 2.
  const std::vector<Case> cases = {
      {"one-time in the past", u"<job/>", past, std::nullopt, "true", "false"},
      {"one-time in the past, when-off", u"<job when-off=\"true\"/>", past, std::nullopt, "false", "false"},
      {"one-time in the future", u"<job/>", future, std::nullopt, "false", "false"},
      {"failsafe, last status 0", u"<job failsafe=\"hourly\"/>", past, 0, "true", "false"},
      {"failsafe, last status 1", u"<job failsafe=\"hourly\"/>", past, 1, "false", "false"},
      {"failsafe, last status 2", u"<job failsafe=\"hourly\"/>", past, 2, "false", "false"},
      {"failsafe, last status 0x12 (low bits 2)", u"<job failsafe=\"hourly\"/>", past, 0x12, "false", "false"},
      {"failsafe, no run logged", u"<job failsafe=\"hourly\"/>", past, std::nullopt, "true", "false"},
      {"repeating with failsafe, last status 2", u"<job repeat=\"daily\" failsafe=\"hourly\"/>", past, 2, "false",
       "true"},
      {"repeating with failsafe, last status 1", u"<job repeat=\"daily\" failsafe=\"hourly\"/>", past, 1, "false",
       "true"},
      {"repeating with failsafe, last status 0", u"<job repeat=\"daily\" failsafe=\"hourly\"/>", past, 0, "false",
       "false"},
      {"repeating without failsafe, last status 2", u"<job repeat=\"daily\"/>", past, 2, "false", "false"},
      {"repeating past its end", u"<job repeat=\"hourly\" validity=\"from-2026-01-01 00:00 to-2026-01-02 00:00\"/>",
       past, std::nullopt, "true", "false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptLoad(u"12", {Row(12, kJobTypeRequest, c.start, c.status)}, c.element);
    ASSERT_TRUE(scheduler_.LoadJobs()) << host_.instance_log.Text();
    // Jobs marked deleted still count: the mark doesn't take them out of the queue.
    ASSERT_EQ(scheduler_.JobCount(), 1U);
    const std::map<std::string, std::string> listed = LoadListedJob(scheduler_, 12);
    EXPECT_EQ(listed.at("deleted"), c.deleted);
    EXPECT_EQ(listed.at("last-failed"), c.last_failed);
    // Set for each loaded job because it has a row in the table.
    EXPECT_EQ(listed.at("in-db"), "true");
  }
}

TEST_F(JobLoadSqlServerTest, AFailedLoadEmptiesTheQueueAndLeavesEveryLockFree) {
  struct Case {
    const char* name;
    std::vector<FakeResultSet> sets;
    int64_t status;
  };
  // A one-time job in the past: it would be marked deleted, yet a failed
  // load leaves its row alone.
  const std::vector<Case> cases = {
      {"the first set fails", {FakeResultSet{1, {{u"99999999999999999999"}}}}, 0},
      {"the move to the second set fails", {FakeResultSet{1, {{u"12"}}}}, 0},
      {"the routine answers an error",
       {FakeResultSet{1, {{u"12"}}}, FakeResultSet{10, {Row(12, kJobTypeRequest, kStart - 7200)}}},
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case, so that the count of prdeljob calls below covers this load only.
    driver_.runs.clear();
    host_.constructed.clear();
    // A job queued before the load goes with it.
    auto record = std::make_shared<test_support::ScriptedJobRecord>();
    scheduler_.Insert(NewJob(3, kJobTypeImport, kStart + 600, record), false);
    FakeResponse response;
    response.sets = c.sets;
    response.outputs = {{c.status}};
    driver_.responses[kLoadCall] = response;
    driver_.long_columns[10] = FakeLongColumn{LoadUtf16Bytes(u"<job/>")};
    EXPECT_FALSE(scheduler_.LoadJobs());
    EXPECT_EQ(scheduler_.JobCount(), 0U);
    // The job that was queued beforehand is destroyed exactly once, not just taken off the queue.
    EXPECT_EQ(record->destroyed, 1);
    EXPECT_EQ(Runs(u"{? = call prdeljob(?)}"), 0U);
    // Another thread takes both locks at once.
    auto other = std::async(std::launch::async, [this] {
      // The mutex is recursive, so this thread could take it again even if the load had left it
      // locked; only another thread can tell. NewJobId then needs the scheduler's own lock.
      std::unique_lock<std::recursive_timed_mutex> database(host_.main_mutex, std::chrono::seconds(5));
      if (!database.owns_lock()) return false;
      return scheduler_.NewJobId() > 0;
    });
    ASSERT_EQ(other.wait_for(test_support::kSchedulerTestWait), std::future_status::ready);
    EXPECT_TRUE(other.get());
  }
  // The statement is usable again.
  ScriptLoad(u"12", {Row(12, kJobTypeRequest, kStart + 60)}, u"<job/>");
  EXPECT_TRUE(scheduler_.LoadJobs());
  EXPECT_EQ(scheduler_.JobCount(), 1U);
}

}  // namespace
}  // namespace vantorel

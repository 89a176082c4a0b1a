// What a job does with the messages its run logs: the job-log row of each
// message while the job logs into the database, cut at 800 UTF-16 units
// without splitting a character, and the instance log for the ids the
// message table knows.
#include <gtest/gtest.h>

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "job_world.h"

namespace vantorel {
namespace {

using test_support::FakeJobHost;
using test_support::JobLoggedLine;
using test_support::JobLogRow;
using test_support::RecordingJob;

// Logs messages through a RecordingJob on a FakeJobHost and compares the two places where they can
// arrive: the rows kept by the job and the instance log kept by the host. The two are independent:
// the job's options decide about the row, the host's message table about the instance log. The
// table also shapes the row, which reads "id:text(detail)" for a known id and "id:detail" for an
// unknown one.
constexpr uint32_t kForwardKnown = 2000001;
constexpr uint32_t kForwardUnknown = 2999999;
const char* const kForwardText = "Úloha spuštěna";

void ForwardMessages(FakeJobHost& host) { host.SetMessages({{kForwardKnown, kForwardText}}); }

TEST(JobForwardingTest, RowsAndTheInstanceLog) {
  const std::string known_prefix = std::to_string(kForwardKnown) + ":" + kForwardText;
  struct Case {
    const char* what;
    uint8_t options;
    bool table;
    uint32_t id;
    const char* detail;
    // What LogText returns: the id itself when the table knows it, otherwise 0, whether or not a
    // row was written.
    uint32_t answer;
    std::vector<JobLogRow> rows;
    std::vector<JobLoggedLine> instance;
  };
  // A row needs both bits; the cases with just one of them expect none, while a known id still
  // reaches the instance log.
  const uint8_t both = kJobDbLog | kJobInDb;
  const Case cases[] = {
      {"a known id with a detail",
       both,
       true,
       kForwardKnown,
       "import.csv",
       kForwardKnown,
       {{kJobLogMessage, known_prefix + "(import.csv)"}},
       {{kForwardKnown, "import.csv"}}},
      {"a known id without a detail",
       both,
       true,
       kForwardKnown,
       nullptr,
       kForwardKnown,
       {{kJobLogMessage, known_prefix + "()"}},
       {{kForwardKnown, "(null)"}}},
      {"an unknown id reaches only the job log",
       both,
       true,
       kForwardUnknown,
       "raw",
       0,
       {{kJobLogMessage, std::to_string(kForwardUnknown) + ":raw"}},
       {}},
      {"no table loaded: every id is unknown",
       both,
       false,
       kForwardKnown,
       "raw",
       0,
       {{kJobLogMessage, std::to_string(kForwardKnown) + ":raw"}},
       {}},
      {"db-log alone writes no row", kJobDbLog, true, kForwardKnown, "x", kForwardKnown, {}, {{kForwardKnown, "x"}}},
      {"in-db alone writes no row", kJobInDb, true, kForwardKnown, "x", kForwardKnown, {}, {{kForwardKnown, "x"}}},
      {"neither writes no row", 0, true, kForwardUnknown, "x", 0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeJobHost host;
    if (c.table) ForwardMessages(host);
    RecordingJob job(host);
    job.SetOptions(c.options);
    // A null detail shows differently in the two places: as empty parentheses in the row, as
    // "(null)" in the instance log.
    EXPECT_EQ(job.LogText(c.id, c.detail), c.answer);
    EXPECT_EQ(job.rows, c.rows);
    EXPECT_EQ(host.instance_log.Lines(), c.instance);
  }
}

TEST(JobForwardingTest, WideAndNumberLogsArriveAsText) {
  FakeJobHost host;
  ForwardMessages(host);
  RecordingJob job(host);
  job.SetOptions(kJobDbLog | kJobInDb);
  EXPECT_EQ(job.LogWide(kForwardKnown, u"soubor č. 7"), kForwardKnown);
  EXPECT_EQ(job.LogUInt32(kForwardKnown, 42U), kForwardKnown);
  EXPECT_EQ(job.LogInt64(kForwardUnknown, -5), 0U);
  const std::string prefix = std::to_string(kForwardKnown) + ":" + kForwardText;
  const std::vector<JobLogRow> rows = {{kJobLogMessage, prefix + "(soubor č. 7)"},
                                       {kJobLogMessage, prefix + "(42)"},
                                       {kJobLogMessage, std::to_string(kForwardUnknown) + ":-5"}};
  EXPECT_EQ(job.rows, rows);
  // There are two lines for three calls, because the unknown id of the last call leaves only a
  // row.
  const std::vector<JobLoggedLine> lines = {{kForwardKnown, "soubor č. 7"}, {kForwardKnown, "42"}};
  EXPECT_EQ(host.instance_log.Lines(), lines);
  // The rows were compared before this call, so they must be written by the log calls themselves;
  // Flush finds nothing left to do.
  EXPECT_EQ(job.Flush(), 0U);
  EXPECT_EQ(job.PendingCount(), 0U);
}

// The row is cut to 800 UTF-16 units at a character boundary: a
// two-byte Czech letter is one unit, an emoji four bytes and two units.
TEST(JobForwardingTest, TheRowIsCutAtACharacterBoundary) {
  const std::string prefix = std::to_string(kForwardUnknown) + ":";  // 8 units
  const std::string emoji = "\xF0\x9F\x98\x80";                      // U+1F600
  std::string czech;
  for (int i = 0; i < 900; ++i) czech += "č";
  // Gives a detail that brings the whole row, prefix included, to the given number of units:
  // filled(799) is 791 letters after the 8 of the prefix. The argument must not be below 8, or the
  // unsigned subtraction wraps around.
  const auto filled = [&prefix](size_t units) { return std::string(units - prefix.size(), 'a'); };
  struct Case {
    const char* what;
    std::string detail;
    std::string row;  // the expected row
  };
  // The prefix leaves 792 units for the detail, which is 792 Czech letters or 1584 bytes. After
  // 799 units an emoji would need units 800 and 801, so it is dropped whole and the row ends at
  // 799, without the "b" moving up. After 798 units it just fits, and only the "b" is lost.
  const Case cases[] = {
      {"Czech letters", czech, prefix + czech.substr(0, 2 * (800 - prefix.size()))},
      {"an emoji across the boundary", filled(799) + emoji + "b", prefix + filled(799)},
      {"an emoji that ends on the boundary", filled(798) + emoji + "b", prefix + filled(798) + emoji},
      {"a text of exactly 800 units", filled(800), prefix + filled(800)},
      {"one unit more", filled(801), prefix + filled(800)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // No messages are loaded, so the id is unknown and the row is just the prefix and the detail,
    // which the unit counts above rely on.
    FakeJobHost host;
    RecordingJob job(host);
    job.SetOptions(kJobDbLog | kJobInDb);
    EXPECT_EQ(job.LogText(kForwardUnknown, c.detail.c_str()), 0U);
    ASSERT_EQ(job.rows.size(), 1U);
    const std::string& row = job.rows[0].message;
    EXPECT_EQ(row, c.row);
    // Whole characters only, and no more than 800 units.
    const QString wide = QString::fromUtf8(row.data(), static_cast<int>(row.size()));
    EXPECT_EQ(wide.toStdString(), row);
    EXPECT_LE(wide.size(), 800);
  }
}

}  // namespace
}  // namespace vantorel

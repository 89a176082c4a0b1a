// The scan-files report on SQL Server through the scripted driver: the call
// texts and their bindings, the rows written into the block reserved for
// them, and the failures of each call.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "actions/scan_files/scan_files_report.h"
#include "foundation/buffer/buffer.h"
#include "foundation/buffer/buffer_segment.h"
#include "scripted_database_test.h"

namespace vantorel {
namespace {

using test_support::FakeResponse;
using test_support::FakeResultSet;

// The same texts key the driver's responses and are compared with its executed calls, so each must
// match what the report sends character for character.
constexpr const char16_t* kFind = u"{? = call prfindscan(?)}";
constexpr const char16_t* kCount = u"{? = call prscanresult}";
constexpr const char16_t* kList = u"{? = call prselvscan(?)}";

// Each test scripts the driver first and then lets the report run its calls against it. The log
// and the database come from the base class.
class ScanFilesReportOnSqlServer : public test_support::ScriptedDatabaseTest {
 protected:
  // The three statuses are the procedures' return values, the first "?" of each call. The rows
  // stay the same in every case, so a test that passes a non-zero status shows that the status
  // alone stops the report.
  void Script(int64_t find_status, int64_t count_status, int64_t list_status) {
    driver_.responses[kFind] =
        FakeResponse{.sets = {FakeResultSet{.columns = 2, .rows = {{u"41", u"3"}}}}, .outputs = {{find_status}}};
    // Each row is a state and its count: 2 files in state 0, 9 in state 1 and 1 in state 7. The
    // report shows them as lost="2", normal="9" and placeholdered-files="1", and a state with no
    // row comes out as "0".
    driver_.responses[kCount] =
        FakeResponse{.sets = {FakeResultSet{.columns = 2, .rows = {{u"0", u"2"}, {u"1", u"9"}, {u"7", u"1"}}}},
                     .outputs = {{count_status}}};
    // The first run of the list call answers for state 0, the second for state 7. File 6 has no
    // document name, and its expected row leaves out the key 12 as well as the doc.
    FakeResponse list{.sets_by_run = {{FakeResultSet{.columns = 4,
                                                     .rows = {{u"5", u"files/1/a<", u"invoice", u"11"},
                                                              {u"6", u"files/1/b", std::nullopt, u"12"}}}},
                                      {FakeResultSet{.columns = 4, .rows = {{u"7", u"files/1/p", u"order", u"13"}}}}},
                      .outputs = {{list_status}}};
    driver_.responses[kList] = list;
  }

  // Empties the reply into the returned text, so the buffer's segments can't be looked at
  // afterwards.
  std::string Report(bool verbose, bool& written, NSquemot::Buffer& reply) {
    written = WriteScanFileReport(log_, db_, reply, verbose);
    std::string text;
    reply.MoveToStdString(text);
    return text;
  }
};

TEST_F(ScanFilesReportOnSqlServer, CallsTheScanProceduresAndWritesTheListsIntoTheirReservedBlocks) {
  Script(0, 0, 0);
  NSquemot::Buffer reply;
  bool written = false;
  // Called directly, not through Report, because the segments must be inspected before
  // MoveToStdString takes the text out of them.
  written = WriteScanFileReport(log_, db_, reply, true);
  ASSERT_TRUE(written) << test_support::Joined(log_);
  // The lost files' rows lie in one block of 570 bytes per counted file.
  bool reserved = false;
  // Walks back from the last segment. The block must have room for exactly the two counted lost
  // files and begin with the row of file 5, which tells it from the block of the single
  // placeholdered file.
  for (NSquemot::BufferSegment* segment = reply.LastSegment(); segment != nullptr; segment = segment->previous) {
    if (segment->owned && segment->allocated == 2 * kScanFileRowRoom) {
      reserved = std::string(segment->read, segment->Unread()).starts_with("<file id=\"5\"");
    }
  }
  EXPECT_TRUE(reserved);
  std::string text;
  reply.MoveToStdString(text);
  EXPECT_EQ(text,
            "<get-scan-files type=\"cross scanned\" normal=\"9\" lost=\"2\" to-del=\"0\" deleted=\"0\" "
            "temp-to-del=\"0\" temp-deleted=\"0\" placeholdered-files=\"1\" duplicated-files=\"0\">"
            "<lost-files><file id=\"5\" name=\"files/1/a&lt;\" doc=\"invoice\" key=\"11\"/>"
            "<file id=\"6\" name=\"files/1/b\"/></lost-files>"
            "<placeholdered-files><file id=\"7\" name=\"files/1/p\" doc=\"order\" key=\"13\"/></placeholdered-files>"
            "</get-scan-files>");
  // State 1 has a count of 9 but no list, so the list call runs only twice.
  EXPECT_EQ(driver_.executed, (std::vector<std::u16string>{kFind, kCount, kList, kList}));
  // The find binds its name as NULL, the lists their state as BIGINT.
  std::vector<std::string> states;
  for (const test_support::FakeBoundParameter& parameter : driver_.bound_parameters) {
    // Parameter 1 is the return value, so number 2 is a call's first argument. The count call has
    // no argument and adds nothing here.
    if (parameter.number == 2 && parameter.sql_type == SQL_BIGINT && parameter.c_type == SQL_C_SBIGINT) {
      int64_t state = 0;
      std::memcpy(&state, parameter.bytes.data(), sizeof state);
      states.push_back(std::to_string(state));
    }
    if (parameter.number == 2 && parameter.sql_type != SQL_BIGINT) {
      EXPECT_EQ(parameter.indicator, SQL_NULL_DATA);
    }
  }
  // The order matters too: the lost files are asked for before the placeholdered ones, as their
  // blocks stand in the reply.
  EXPECT_EQ(states, (std::vector<std::string>{"0", "7"}));
}

TEST_F(ScanFilesReportOnSqlServer, AFailingCallLeavesNothingOfTheReport) {
  // Each case lets the calls before the failing one succeed, so the report may already have
  // written something that has to be taken back.
  const struct {
    const char* name;
    int64_t find, count, list;
    uint32_t message;  // 0: none of the report's own
    const char* value;
  } kCases[] = {
      {"the find answers non-zero", 3, 0, 0, 0, ""},
      {"the counts answer non-zero", 0, 5, 0, kMsgScanStatesFailed, "5"},
      {"a list answers non-zero", 0, 0, 6, kMsgScanFilesFailed, "6"},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.name);
    driver_.runs.clear();
    Script(test.find, test.count, test.list);
    NSquemot::Buffer reply;
    (void)reply.AppendText("<before/>");
    // Starts as true, so the false expected below must come from the call.
    bool written = true;
    // Text that was in the buffer before the report stays; only the report's own part is removed.
    EXPECT_EQ(Report(true, written, reply), "<before/>");
    EXPECT_FALSE(written);
    if (test.message != 0) {
      EXPECT_EQ(log_.Texts(test.message), std::vector<std::string>{test.value});
    }
  }
  // Here the find itself fails in the driver, where the cases above had a call that ran and
  // answered non-zero.
  driver_.responses[kFind] = FakeResponse{.code = SQL_ERROR, .diagnostics = {{u"42000", 2812, u"no procedure"}}};
  NSquemot::Buffer reply;
  bool written = true;
  EXPECT_EQ(Report(false, written, reply), "");
  EXPECT_FALSE(written);
}

}  // namespace
}  // namespace vantorel

// The archive calls' queue: rows run in the order queued on the queue's
// thread, the first failed row stops it and drops what waits behind it, and
// the thread's messages reach the owner's log at the drain, in order; a
// queued row keeps the values it was given while the caller's change.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "scheduler/force_import_archive_calls.h"

namespace vantorel {
namespace {

class LinesLog final : public NSquemot::GeneralLog {
 public:
  uint32_t LogText(uint32_t id, const char* text) override {
    lines.push_back(std::to_string(id) + ":" + (text != nullptr ? text : ""));
    return id;
  }
  uint32_t Flush() override { return 0; }
  size_t PendingCount() override { return 0; }
  std::vector<std::string> lines;
};

TEST(ForceImportArchiveQueueTest, RowsRunInOrderUntilTheFirstFailure) {
  const struct {
    const char* name;
    uint32_t rows;
    uint32_t fail_at;  // 0: none fails
    size_t batch;      // rows waiting before the thread starts on them
  } kCases[] = {
      {"every row succeeds", 300, 0, 1},
      {"the first row fails", 300, 1, 1},
      {"a row in the middle fails", 300, 57, 1},
      {"the last row fails", 300, 300, 1},
      {"batches of three, the last one part of a batch at the drain", 301, 0, 3},
      {"batches of three, a row in the middle fails", 301, 57, 3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> ran;  // only the queue's thread writes it before the drain
    size_t largest = 0;         // the most rows one call was given
    ForceImportArchiveQueue queue(
        [&](std::span<ForceImportArchiveRow* const> rows, NSquemot::GeneralLog& log) {
          largest = std::max(largest, rows.size());
          for (size_t i = 0; i < rows.size(); ++i) {
            ForceImportArchiveRow& row = *rows[i];
            ran.push_back(row.index);
            (void)log.LogText(7, std::to_string(row.index).c_str());
            row.status = row.index == c.fail_at ? -1 : 0;
            if (row.status != 0) return i;
          }
          return rows.size();
        },
        4, c.batch);
    ASSERT_TRUE(queue.Start());
    uint32_t queued = 0;
    for (uint32_t index = 1; index <= c.rows; ++index) {
      ForceImportArchiveRow* row = queue.Take();
      if (row == nullptr) break;
      row->index = index;
      queue.Push(row);
      queued = index;
    }
    LinesLog log;
    const ForceImportArchiveRow* failed = queue.Drain(log);
    const uint32_t last = c.fail_at != 0 ? c.fail_at : c.rows;
    std::vector<uint32_t> expected;
    std::vector<std::string> lines;
    for (uint32_t index = 1; index <= last; ++index) {
      expected.push_back(index);
      lines.push_back("7:" + std::to_string(index));
    }
    EXPECT_EQ(ran, expected);
    EXPECT_EQ(log.lines, lines);
    EXPECT_LE(largest, 4U);
    if (c.batch > 1 && c.fail_at == 0) {
      EXPECT_GE(largest, c.batch);
    }
    if (c.fail_at == 0) {
      EXPECT_EQ(failed, nullptr);
      EXPECT_EQ(queued, c.rows);
    } else {
      ASSERT_NE(failed, nullptr);
      EXPECT_EQ(failed->index, c.fail_at);
      EXPECT_EQ(failed->status, -1);
      EXPECT_TRUE(queue.failed());
      EXPECT_EQ(queue.Take(), nullptr);
    }
  }
}

// A queue destroyed with rows waiting (the run ends on the main side's
// failure) drops them and joins its thread.
TEST(ForceImportArchiveQueueTest, EndingWithRowsWaitingDropsThem) {
  std::vector<uint32_t> ran;
  {
    ForceImportArchiveQueue queue(
        [&](std::span<ForceImportArchiveRow* const> rows, NSquemot::GeneralLog& /*log*/) {
          for (const ForceImportArchiveRow* row : rows) ran.push_back(row->index);
          return rows.size();
        },
        8);
    ASSERT_TRUE(queue.Start());
    for (uint32_t index = 1; index <= 8; ++index) {
      ForceImportArchiveRow* row = queue.Take();
      ASSERT_NE(row, nullptr);
      row->index = index;
      queue.Push(row);
    }
  }
  ASSERT_LE(ran.size(), 8U);
  for (size_t i = 0; i < ran.size(); ++i) EXPECT_EQ(ran[i], i + 1);
}

// The copies hold what the values held when queued: a text with its
// terminator, a number, a timestamp and a null.
TEST(ForceImportArchiveQueueTest, QueuedRowsKeepTheirValues) {
  std::u16string text = u"abc";
  SQLLEN text_length = 6;
  int64_t number = 42;
  SQLLEN number_length = 8;
  SQL_TIMESTAMP_STRUCT time{2024, 3, 1, 12, 30, 15, 0};
  SQLLEN time_length = sizeof(time);
  std::u16string none;
  SQLLEN none_length = SQL_NULL_DATA;
  const std::vector<RoutineArgument> arguments{
      {text.data(), 6, 40, &text_length, SQL_WVARCHAR, 0, SQL_C_WCHAR},
      {&number, 8, 0, &number_length, SQL_BIGINT, 0, SQL_C_SBIGINT},
      {&time, sizeof(time), 23, &time_length, SQL_TYPE_TIMESTAMP, 3, SQL_C_TYPE_TIMESTAMP},
      {none.data(), 0, 40, &none_length, SQL_WVARCHAR, 0, SQL_C_WCHAR},
  };
  ForceImportArchiveRow row;
  row.CopyArguments(arguments);
  text = u"xyz";
  text_length = 2;
  number = 7;
  time.year = 1999;
  const std::vector<RoutineArgument>& copied = row.arguments();
  ASSERT_EQ(copied.size(), 4U);
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(copied[0].buffer)), u"abc");
  EXPECT_EQ(*copied[0].indicator, 6);
  EXPECT_EQ(copied[0].column_size, 40U);
  EXPECT_EQ(copied[0].c_type, SQL_C_WCHAR);
  int64_t copied_number = 0;
  std::memcpy(&copied_number, copied[1].buffer, sizeof copied_number);
  EXPECT_EQ(copied_number, 42);
  SQL_TIMESTAMP_STRUCT copied_time{};
  std::memcpy(&copied_time, copied[2].buffer, sizeof copied_time);
  EXPECT_EQ(copied_time.year, 2024);
  EXPECT_EQ(copied_time.second, 15);
  EXPECT_EQ(*copied[3].indicator, SQL_NULL_DATA);
  EXPECT_NE(copied[3].buffer, nullptr);
}

}  // namespace
}  // namespace vantorel

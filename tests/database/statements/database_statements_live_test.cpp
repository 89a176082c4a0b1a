// Binding, executing and fetching on the private PostgreSQL cluster.
#include <gtest/gtest.h>

#include <vector>

#include "database/database.h"
#include "live_connection.h"

namespace vantorel {
namespace {

class LiveStatements : public test_support::LiveConnection {
 protected:
  void SetUp() override {
    LiveConnection::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it is checked
    // here before connecting with parameters that may not be set.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(db_.Connect(params_, nullptr));
  }

  Database db_;
};

TEST_F(LiveStatements, BlockFetchReadsAThousandRowsInOneCall) {
  constexpr uint32_t kRows = 1000;
  std::vector<SQLINTEGER> values(kRows, 0);
  std::vector<SQLLEN> indicators(kRows, 0);
  // Starts as "no row", so a success found later must have been written by the fetch.
  std::vector<SQLUSMALLINT> status(kRows, SQL_ROW_NOROW);
  SQLULEN fetched = 0;
  // Sets the block size: with 1000 rows per fetch, the single EFetch below has to fill the arrays
  // whole.
  ASSERT_TRUE(db_.SetRowCount(&log_, kRows));
  ASSERT_TRUE(db_.ExecDirect(&log_, u"SELECT g FROM generate_series(1, 1000) g ORDER BY g"));
  // Only the first elements are bound; the driver steps through the arrays row by row, so
  // values[0] gets 1 and values[999] gets 1000.
  ASSERT_TRUE(db_.BindCol(&log_, 1, SQL_C_SLONG, values.data(), sizeof(SQLINTEGER), indicators.data()));
  ASSERT_TRUE(db_.EFetch(&log_, 0, &fetched, status.data()));
  EXPECT_EQ(fetched, kRows);
  for (uint32_t row = 0; row < kRows; ++row) {
    ASSERT_EQ(values[row], static_cast<SQLINTEGER>(row + 1)) << row;
    ASSERT_EQ(status[row], SQL_ROW_SUCCESS) << row;
  }
  // The next block is past the end: false, nothing logged.
  EXPECT_FALSE(db_.EFetch(&log_, 0, &fetched, status.data()));
  EXPECT_TRUE(log_.lines().empty());
  // The counter is no longer attached: later fetches leave it alone.
  fetched = 12345;
  // The finished result has to be closed before the statement can run another text.
  EXPECT_TRUE(db_.ResetStatement(&log_, false));
  EXPECT_TRUE(db_.ExecDirect(&log_, u"SELECT 1"));
  EXPECT_TRUE(db_.Fetch(&log_));
  // Had the pointer stayed attached, the one-row fetch would have overwritten the 12345.
  EXPECT_EQ(fetched, 12345u) << "the counter stayed attached to the statement";
}

TEST_F(LiveStatements, EndsOfResultsAnswerFalseWithoutALogLine) {
  SQLINTEGER value = 0;
  SQLLEN indicator = 0;
  ASSERT_TRUE(db_.ExecDirect(&log_, u"SELECT 7"));
  ASSERT_TRUE(db_.BindCol(&log_, 1, SQL_C_SLONG, &value, 0, &indicator));
  EXPECT_TRUE(db_.Fetch(&log_));
  EXPECT_EQ(value, 7);
  // The single row is used up. The end of the rows answers false like an error would, and the
  // empty log at the end tells the two apart.
  EXPECT_FALSE(db_.Fetch(&log_));
  ASSERT_TRUE(db_.ResetStatement(&log_, false));

  ASSERT_TRUE(db_.ExecDirect(&log_, u"SELECT 1; SELECT 2"));
  // Each call moves one result set on: the first goes from SELECT 1 to SELECT 2, the second finds
  // nothing further.
  EXPECT_TRUE(db_.NextSet(&log_, 1));
  EXPECT_FALSE(db_.NextSet(&log_, 1));
  ASSERT_TRUE(db_.ResetStatement(&log_, false));
  ASSERT_TRUE(db_.ExecDirect(&log_, u"SELECT 1; SELECT 2"));
  // Three moves are asked for but only one is possible, so the answer is false although the first
  // move worked.
  EXPECT_FALSE(db_.NextSet(&log_, 3));
  EXPECT_TRUE(log_.lines().empty());
  EXPECT_TRUE(db_.IsConnected());
}

// ODBC 3 drivers may answer SQL_NO_DATA to an update or delete that matches no row. That is no
// failure, so it must come back as true on the direct, the prepared and the narrow path.
TEST_F(LiveStatements, UpdateThatTouchesNoRowSucceeds) {
  ASSERT_TRUE(db_.ExecDirect(&log_, u"CREATE TEMP TABLE untouched (id int)"));
  EXPECT_TRUE(db_.ExecDirect(&log_, u"UPDATE untouched SET id = 1 WHERE id = 2"));
  ASSERT_TRUE(db_.Prepare(&log_, u"DELETE FROM untouched WHERE id = ?"));
  SQLINTEGER id = 3;
  // A null indicator is allowed for a fixed-size input and means that the value is not null.
  ASSERT_TRUE(db_.BindParam(&log_, 1, SQL_C_SLONG, SQL_INTEGER, &id, 0, 0, 0, SQL_PARAM_INPUT, nullptr));
  EXPECT_TRUE(db_.Execute(&log_));
  ASSERT_TRUE(db_.PrepareNarrow(&log_, "UPDATE untouched SET id = 0"));
  EXPECT_TRUE(db_.Execute(&log_));
  EXPECT_TRUE(log_.lines().empty());
}

}  // namespace
}  // namespace vantorel

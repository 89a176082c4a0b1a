// Reading and binding values through the scripted driver: the paths a live
// server does not take (no total length, failures half way, time-outs,
// unusable connections).
#include <gtest/gtest.h>
#include <sqlext.h>

#include <algorithm>
#include <string>
#include <vector>

#include "captured_log.h"
#include "database/database.h"
#include "documents/typed_field_value.h"
#include "fake_odbc_driver.h"
#include "scripted_database_test.h"
#include "server_core/settings/settings_flags.h"
#include "value_fixture.h"

namespace vantorel {
namespace {

using test_support::FakeLongColumn;
using test_support::FakeResponse;
using test_support::ScriptedDatabaseTest;
using test_support::ValueFixture;
using Shape = ValueFixture::Shape;

constexpr uint16_t kColumn = 3;

// Builds text as the driver would deliver it, in UTF-16 little-endian: even bytes hold the letters
// a to z in turn, odd bytes are zero. Pattern(4) gives 'a', 0, 'b', 0, which reads as u"ab". The
// letters change with the position, so a piece lost, repeated or joined in the wrong place shows
// in a comparison.
std::string Pattern(size_t bytes) {
  std::string text(bytes, '\0');
  for (size_t i = 0; i < bytes; ++i) text[i] = static_cast<char>(i % 2 == 0 ? 'a' + i / 2 % 26 : 0);
  return text;
}

class ValueReadTest : public ScriptedDatabaseTest {
 protected:
  // A text or bin value bound for a later read of kColumn.
  std::unique_ptr<TypedFieldValue> Deferred(uint8_t type) {
    // The checks here are EXPECT, not ASSERT, because a fatal assertion cannot be used in a
    // function that returns a value. BindColumn has to put the value itself on the deferred list,
    // since ReadDeferred is what later fetches its data.
    auto value = fixture_.Value(Shape{type});
    std::vector<TypedFieldValue*> deferred;
    EXPECT_TRUE(value->BindColumn(db_, kColumn, deferred, &log_));
    EXPECT_EQ(deferred, std::vector<TypedFieldValue*>{value.get()});
    return value;
  }
  // Gives the buffer size of each recorded GetData call in call order, so a test can check both
  // how many calls a read took and how much room each one offered.
  std::vector<SQLLEN> BufferLengths() {
    std::vector<SQLLEN> lengths;
    for (const auto& call : driver_.get_data_calls) lengths.push_back(call.buffer_length);
    return lengths;
  }

  ValueFixture fixture_;
};

TEST_F(ValueReadTest, PiecesWithoutATotalAcrossTheirBoundaries) {
  struct Case {
    uint8_t type;
    size_t bytes;
    size_t pieces;  // calls after the probe
  };
  // Sizes sit on both sides of a piece boundary. A piece is 4096 bytes, but a text piece gives up
  // two of them to its terminator and so carries 4094: 8188 bytes fit in two pieces, 8190 need a
  // third. Binary data has no terminator, so 4096 bytes fit in one piece and 4097 need two.
  const Case cases[] = {
      {data_type::kText, 4092, 1}, {data_type::kText, 4094, 1}, {data_type::kText, 4096, 2},
      {data_type::kText, 8188, 2}, {data_type::kText, 8190, 3}, {data_type::kBin, 4095, 1},
      {data_type::kBin, 4096, 1},  {data_type::kBin, 4097, 2},  {data_type::kBin, 12288, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " of " + std::to_string(c.bytes));
    driver_.get_data_calls.clear();
    // A fresh statement per case: the driver keeps its place per handle.
    ASSERT_TRUE(db_.ResetStatement(nullptr, true));
    const std::string bytes = c.type == data_type::kText ? Pattern(c.bytes) : std::string(c.bytes, '\x5A');
    driver_.long_columns[kColumn] = FakeLongColumn{.bytes = bytes, .no_total = true};
    auto value = Deferred(c.type);
    ASSERT_TRUE(value->ReadDeferred(db_, &log_));
    EXPECT_EQ(value->Length(), static_cast<int32_t>(c.bytes));
    // The length is passed explicitly because the data holds zero bytes; a string built from the
    // pointer alone would end after the first letter.
    EXPECT_EQ(std::string(static_cast<const char*>(value->TextPointer()), c.bytes), bytes);
    // The leading 0 is the probe, a call with no room that asks for the length before any buffer
    // is offered.
    std::vector<SQLLEN> expected{0};
    expected.insert(expected.end(), c.pieces, 4096);
    EXPECT_EQ(BufferLengths(), expected);
    const SQLSMALLINT c_type = c.type == data_type::kText ? SQL_C_WCHAR : SQL_C_BINARY;
    for (const auto& call : driver_.get_data_calls) EXPECT_EQ(call.c_type, c_type);
    if (c.type == data_type::kText) {
      // The terminator lies just past the counted length: 4092 bytes are 2046 characters, so it
      // stands at index 2046. Length() leaves it out, yet readers of the pointer depend on it.
      EXPECT_EQ(static_cast<const char16_t*>(value->TextPointer())[c.bytes / 2], u'\0');
    }
  }
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(ValueReadTest, AKnownTotalIsReadInOneCallAndNullStaysNull) {
  const std::string text = Pattern(10000);
  driver_.long_columns[kColumn] = FakeLongColumn{.bytes = text};
  auto value = Deferred(data_type::kText);
  ASSERT_TRUE(value->ReadDeferred(db_, &log_));
  // With a total of 10000 reported by the probe, one further call fetches everything. It offers
  // 10002 bytes, two more than the data, so the text terminator fits as well.
  EXPECT_EQ(BufferLengths(), (std::vector<SQLLEN>{0, 10002}));
  EXPECT_EQ(value->Length(), 10000);
  EXPECT_GE(value->Capacity(), 10002U);

  ASSERT_TRUE(db_.ResetStatement(nullptr, true));
  driver_.long_columns[kColumn] = FakeLongColumn{.null = true};
  auto null = Deferred(data_type::kBin);
  // A null column is a successful read, so the return value alone does not tell null from data;
  // IsNull does.
  ASSERT_TRUE(null->ReadDeferred(db_, &log_));
  EXPECT_TRUE(null->IsNull());

  ASSERT_TRUE(db_.ResetStatement(nullptr, true));
  driver_.long_columns[kColumn] = FakeLongColumn{};
  auto empty = Deferred(data_type::kBin);
  ASSERT_TRUE(empty->ReadDeferred(db_, &log_));
  EXPECT_EQ(empty->Length(), 0);
}

// The failure comes after the read has begun to gather pieces. The value must then end as null
// with no buffer, rather than keep the part already read, and the statement must be ready for its
// next use.
TEST_F(ValueReadTest, AFailureHalfWayFreesTheBufferAndResetsTheStatement) {
  for (const uint8_t type : {data_type::kText, data_type::kBin}) {
    SCOPED_TRACE(type);
    ASSERT_TRUE(db_.ResetStatement(nullptr, true));
    driver_.free_stmt_options.clear();
    // The counters are indexed by ODBC handle type less one, as the handle types start at 1. The
    // count is taken before the read so that only handles freed by this failure are noticed.
    const int freed_before = driver_.handles_freed[SQL_HANDLE_STMT - 1];
    // 20000 bytes take five pieces for either type, so a failure at call 3 falls before the end of
    // the data.
    driver_.long_columns[kColumn] =
        FakeLongColumn{.bytes = std::string(20000, 'x'),
                       .no_total = true,
                       .fail_at_call = 3,
                       .failure = FakeResponse{.code = SQL_ERROR, .diagnostics = {{u"HY000", 7, u"read failed"}}}};
    auto value = Deferred(type);
    EXPECT_FALSE(value->ReadDeferred(db_, &log_));
    EXPECT_TRUE(value->IsNull());
    EXPECT_EQ(value->TextPointer(), nullptr);
    EXPECT_EQ(value->Capacity(), 0U);
    EXPECT_TRUE(log_.Contains("STATE='HY000'"));
    EXPECT_TRUE(log_.Contains("ADDMSG='GetData'"));
    // Reset: the statement's state released, or (as here, where the driver
    // refuses the rowset size) its handle freed and allocated again.
    const bool released = std::find(driver_.free_stmt_options.begin(), driver_.free_stmt_options.end(), SQL_UNBIND) !=
                          driver_.free_stmt_options.end();
    EXPECT_TRUE(released || driver_.handles_freed[SQL_HANDLE_STMT - 1] > freed_before);
    // A failed read costs the statement only; the connection stays usable.
    EXPECT_TRUE(db_.IsConnected());
  }
}

class AsyncValueReadTest : public ValueReadTest {
 protected:
  // The mode is set before the base set-up runs, so whatever that asks of the driver already meets
  // statement-level asynchronous execution.
  void SetUp() override {
    driver_.async_mode = SQL_AM_STATEMENT;
    ValueReadTest::SetUp();
  }
};

TEST_F(AsyncValueReadTest, AReadStillRunningAfterItsTimeoutGives1000080) {
  ASSERT_TRUE(db_.SetTimeout(&log_, 1));
  // The scripted call stays executing for 1000 polls and ignores a cancel, so the read can end
  // only by giving up. One cancel is still expected, and the value is left null.
  driver_.long_columns[kColumn] =
      FakeLongColumn{.bytes = "abcd",
                     .fail_at_call = 1,
                     .failure = FakeResponse{.still_executing_polls = 1000, .ignores_cancel = true}};
  auto value = Deferred(data_type::kBin);
  EXPECT_FALSE(value->ReadDeferred(db_, &log_));
  EXPECT_TRUE(value->IsNull());
  EXPECT_EQ(log_.Texts(kMsgStatementError), (std::vector<std::string>{"GetData", "Still Executing"}));
  EXPECT_EQ(driver_.cancels, 1);
}

TEST(ValueBindingTest, AnUnusableConnectionGives1000088) {
  test_support::FakeOdbcDriver driver;
  // The database gets an environment but is never connected, so each operation below has to refuse
  // before it reaches a statement.
  Database unconnected{driver.environment()};
  test_support::CapturedLog log;
  ValueFixture fixture;
  auto value = fixture.Value(Shape{data_type::kVarc, 10});
  value->SetString(u"x");
  std::vector<TypedFieldValue*> deferred;
  EXPECT_FALSE(value->BindColumn(unconnected, 1, deferred, &log));
  EXPECT_FALSE(value->BindParameter(unconnected, unconnected, 1, &log));
  // Each refused bind logs exactly one line; the deferred read further down adds the third.
  EXPECT_EQ(log.lines().size(), 2U);
  EXPECT_EQ(log.Texts(kMsgConnectionLost).size(), 2U);
  auto text = fixture.Value(Shape{data_type::kText});
  EXPECT_FALSE(text->ReadDeferred(unconnected, &log));
  EXPECT_EQ(log.Texts(kMsgConnectionLost).size(), 3U);
}

class ValueParameterTest : public ScriptedDatabaseTest {};

// The C type follows from the field alone, while the SQL type of texts also depends on the
// unicodedb flag: a char field is always sent from wide characters, but as SQL_CHAR or SQL_WCHAR.
// A number without decimals goes as a 64-bit integer, one with decimals as a double bound to
// SQL_NUMERIC.
TEST_F(ValueParameterTest, ParametersTakeTheTypesOfTheSettings) {
  struct Case {
    Shape shape;
    bool unicode;
    SQLSMALLINT c_type;
    SQLSMALLINT sql_type;
  };
  const Case cases[] = {
      {Shape{data_type::kNumKey}, false, SQL_C_SBIGINT, SQL_BIGINT},
      {Shape{data_type::kNumb, 10, 0}, false, SQL_C_SBIGINT, SQL_BIGINT},
      {Shape{data_type::kCurr, 12, 2}, false, SQL_C_DOUBLE, SQL_NUMERIC},
      {Shape{data_type::kDate}, false, SQL_C_TYPE_DATE, SQL_TYPE_TIMESTAMP},
      {Shape{data_type::kTime}, false, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP},
      {Shape{data_type::kDateTime}, false, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP},
      {Shape{data_type::kBool}, false, SQL_C_BIT, SQL_BIT},
      {Shape{data_type::kChar, 5}, false, SQL_C_WCHAR, SQL_CHAR},
      {Shape{data_type::kChar, 5}, true, SQL_C_WCHAR, SQL_WCHAR},
      {Shape{data_type::kVarc, 5}, false, SQL_C_WCHAR, SQL_VARCHAR},
      {Shape{data_type::kFile, 5}, true, SQL_C_WCHAR, SQL_WVARCHAR},
      {Shape{data_type::kText}, false, SQL_C_WCHAR, SQL_LONGVARCHAR},
      {Shape{data_type::kText}, true, SQL_C_WCHAR, SQL_WLONGVARCHAR},
      {Shape{data_type::kSizedBin, 4}, false, SQL_C_BINARY, SQL_BINARY},
      {Shape{252, 4}, false, SQL_C_BINARY, SQL_VARBINARY},
      {Shape{data_type::kBin}, false, SQL_C_BINARY, SQL_LONGVARBINARY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.shape.type) + (c.unicode ? " unicodedb" : ""));
    // A new fixture for each case keeps the unicodedb flag of one case out of the next.
    ValueFixture fixture;
    fixture.test().settings().SetFlag(flag::unicodedb, c.unicode);
    auto value = fixture.Value(c.shape);
    driver_.bound_parameters.clear();
    // The same database is passed as main and as archive, so both bindings land in this one
    // driver's list and can be checked alike.
    ASSERT_TRUE(value->BindParameter(db_, db_, 4, &log_));
    ASSERT_EQ(driver_.bound_parameters.size(), 2U) << "main, then archive";
    for (const auto& bound : driver_.bound_parameters) {
      EXPECT_EQ(bound.number, 4);
      EXPECT_EQ(bound.direction, SQL_PARAM_INPUT);
      EXPECT_EQ(bound.c_type, c.c_type);
      EXPECT_EQ(bound.sql_type, c.sql_type);
    }
  }
  ValueFixture fixture;
  auto unsupported = fixture.Value(Shape{20});
  EXPECT_FALSE(unsupported->BindParameter(db_, db_, 1, &log_)) << "nothing to send";
}

}  // namespace
}  // namespace vantorel

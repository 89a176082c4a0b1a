// Set-returning functions, the numeric, money, fixed-width char, date and
// time types and defaulted parameters, called through RoutineCall on the
// private PostgreSQL cluster.
#include <gtest/gtest.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <string>
#include <vector>

#include "captured_log.h"
#include "database/routines/routine_call.h"
#include "database/routines/routine_emitter.h"
#include "database/routines/routine_installer.h"
#include "database/statements/transaction_scope.h"
#include "foundation/text/utf.h"
#include "live_connection.h"

namespace vantorel {
namespace {

// Drives routines through RoutineCall on a live PostgreSQL connection and compares the rows, the
// written-back parameters and the return status with exact values. The tests describe a routine in
// a RoutineDescriptor, put it into the database, and then go through Start, NextSet, Fetch and
// Finish in that order. Text turns a cell of the current row into a string, so that numbers, dates
// and labels can be compared in one form. The fixture's db_-style state is not used for the calls:
// the tests open their own Database from params_ and share log_ with it.
class LiveRoutineShapes : public test_support::LiveConnection {
 protected:
  // Column `column` of the current row as text.
  static std::u16string Text(Database& db, SQLUSMALLINT column) {
    // Room for 63 UTF-16 units and the terminator; sizeof passes the size in bytes, as ODBC
    // expects. The longest cell read here is the 40-character numeric. A longer one would be cut
    // and still count as success, because SQL_SUCCEEDED accepts SQL_SUCCESS_WITH_INFO.
    char16_t value[64] = {};
    SQLLEN indicator = 0;
    EXPECT_TRUE(
        SQL_SUCCEEDED(db.Api().GetData(db.StatementHandle(), column, SQL_C_WCHAR, value, sizeof(value), &indicator)));
    // For a NULL column the driver reports SQL_NULL_DATA in the indicator and no text, so the
    // marker keeps NULL apart from an empty string.
    return indicator == SQL_NULL_DATA ? u"<null>" : std::u16string(value);
  }
};

TEST_F(LiveRoutineShapes, SetReturningFunctionsReturnTheirRowsWithoutATransaction) {
  Database db(params_, nullptr);
  ASSERT_TRUE(db.IsConnected());
  RoutineDescriptor three{
      u"fnshapethree",
      false,
      {{u"n", RoutineType::kInt, ParamDirection::kInput},
       {u"prefix", RoutineType::kText, ParamDirection::kInput},
       {u"first", RoutineType::kDate, ParamDirection::kInput}},
      {{{{u"k", RoutineType::kInt}, {u"label", RoutineType::kText}, {u"day", RoutineType::kDate}}}}};
  // The body answers with RETURN QUERY. The procedure in the last test, which opens set_1 instead,
  // leaves this flag alone.
  three.set_returning = true;
  RoutineDescriptor none{u"fnshapenone", false, {}, {{{{u"backend", RoutineType::kInt}}}}};
  none.set_returning = true;
  // Adding an integer to a date gives a date in PostgreSQL, so with g = 3 the day is first + 2.
  const std::u16string three_body =
      u"  RETURN QUERY SELECT g, prefix || g, first + g - 1 FROM generate_series(1, n) g;";
  // The backend it runs in, so that another connection can see whether the
  // call left a transaction open there.
  const std::u16string none_body = u"  RETURN QUERY SELECT pg_backend_pid();";
  // The first pass puts the functions in place, and the second must find nothing left to do. Both
  // step variables start as kCreate, so a kNothing in the second pass was written by
  // InstallRoutine and is not a leftover.
  for (int pass = 0; pass < 2; ++pass) {
    InstallStep step = InstallStep::kCreate;
    ASSERT_TRUE(InstallRoutine(db, &log_, three, u"", three_body, user_, &step));
    InstallStep none_step = InstallStep::kCreate;
    ASSERT_TRUE(InstallRoutine(db, &log_, none, u"", none_body, user_, &none_step));
    if (pass == 1) {
      EXPECT_EQ(step, InstallStep::kNothing);
      EXPECT_EQ(none_step, InstallStep::kNothing);
    }
  }
  int32_t n = 3;
  char16_t prefix[] = u"row ";
  // Chosen so that three consecutive days cross a month and a year: 2026-12-30, 2026-12-31,
  // 2027-01-01.
  SQL_DATE_STRUCT first{2026, 12, 30};
  // SQL_NTS lets the driver find the end of the prefix by its terminator. The integer and the date
  // have a fixed size, so their indicators just have to differ from SQL_NULL_DATA.
  SQLLEN indicators[3] = {0, SQL_NTS, 0};
  RoutineCall call(db, &log_, three);
  // The arguments follow the order of the descriptor's parameters. The null first argument means
  // that no return status is collected, unlike the procedure call in the last test.
  ASSERT_TRUE(call.Start(
      nullptr,
      {{&n, 0, 0, &indicators[0]}, {prefix, sizeof(prefix), 10, &indicators[1]}, {&first, 0, 0, &indicators[2]}}));
  // Checked while the result is still open: the call has not started a transaction on this
  // Database to read its rows.
  EXPECT_EQ(db.transaction().depth, 0u);
  ASSERT_TRUE(call.NextSet());
  std::vector<std::u16string> rows;
  while (db.Fetch(nullptr)) rows.push_back(Text(db, 1) + u"|" + Text(db, 2) + u"|" + Text(db, 3));
  // The function has a single set, so asking for another one must answer false before Finish ends
  // the call.
  EXPECT_FALSE(call.NextSet());
  ASSERT_TRUE(call.Finish());
  EXPECT_EQ(rows, (std::vector<std::u16string>{u"1|row 1|2026-12-30", u"2|row 2|2026-12-31", u"3|row 3|2027-01-01"}));

  // Twice: the second call runs from the connection's prepared statement.
  Database observer(params_, nullptr);
  // The state has to be read from a second connection. If db asked about its own backend, that
  // backend would be busy with the question and show up as active.
  ASSERT_TRUE(observer.IsConnected());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    RoutineCall bare(db, &log_, none);
    ASSERT_TRUE(bare.Start(nullptr, {}));
    ASSERT_TRUE(bare.NextSet());
    ASSERT_TRUE(db.Fetch(nullptr));
    // The process id stays text because it goes straight into the observer's query.
    const std::u16string backend = Text(db, 1);
    // The body selects one value, so a second Fetch finds the end of the set.
    EXPECT_FALSE(db.Fetch(nullptr));
    ASSERT_TRUE(bare.Finish());
    EXPECT_EQ(db.transaction().depth, 0u);
    // "idle", never "idle in transaction": nothing of the call stays open.
    const std::u16string state_query = u"SELECT state FROM pg_stat_activity WHERE pid = " + backend;
    ASSERT_TRUE(observer.ExecDirect(&log_, state_query.c_str()));
    ASSERT_TRUE(observer.Fetch(nullptr));
    EXPECT_EQ(Text(observer, 1), u"idle");
    // Frees the observer's statement, which still has an open result, for the query of the next
    // round.
    ASSERT_TRUE(observer.ResetStatement(&log_, false));
  }
}

// A counted function: the count of its rows, then the rows, from one batch
// whose values the driver writes into the text quoted; alone and inside the
// caller's transaction, which goes on after the call.
TEST_F(LiveRoutineShapes, CountedFunctionAnswersItsCountThenItsRows) {
  Database db(params_, nullptr);
  ASSERT_TRUE(db.IsConnected());
  // Describes two result sets in the order in which they arrive: a single count column, then the
  // rows themselves.
  RoutineDescriptor counted{
      u"fnshapecounted",
      false,
      {{u"n", RoutineType::kBigInt, ParamDirection::kInput}, {u"prefix", RoutineType::kText, ParamDirection::kInput}},
      {{{{u"count", RoutineType::kBigInt}}}, {{{u"k", RoutineType::kBigInt}, {u"label", RoutineType::kText}}}}};
  counted.set_returning = true;
  counted.count_set = true;
  // Runs the text built around the query directly, without InstallRoutine. The ORDER BY in the
  // query fixes the row order that the comparison below relies on.
  ASSERT_TRUE(db.ExecDirect(
      &log_,
      PostgresQueryFunctionText(counted, u"SELECT g, prefix || g FROM generate_series(1, n) g ORDER BY g").c_str()));
  ASSERT_TRUE(db.ResetStatement(&log_, false));
  struct Case {
    int64_t n;
    std::u16string prefix;
    bool in_transaction;
  };
  // With n = 0 the count set still has its one row, holding 0, while the second set is empty. The
  // third prefix holds a quote and a backslash, which must come back unchanged in front of the row
  // number.
  const Case cases[] = {
      {3, u"row ", false},
      {0, u"none", false},
      {2, u"it's \\ ');DROP TABLE x;--", false},
      {2, u"in ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(NSquemot::ToUtf8(c.prefix) + (c.in_transaction ? " joined" : " alone"));
    // A transaction is open around the call only in the joined case. The depth check at the end of
    // the loop then expects 1 there and 0 elsewhere, so the call may neither end the caller's
    // transaction nor leave one of its own.
    TransactionScope scope(db, &log_, c.in_transaction);
    // The call gets the addresses of its values, so the constant case is copied into locals that
    // outlive the call.
    int64_t n = c.n;
    std::u16string prefix = c.prefix;
    SQLLEN indicators[2] = {0, SQL_NTS};
    RoutineCall call(db, &log_, counted);
    // Both sizes include the terminator, one in bytes and one in characters: "row " gives 10 bytes
    // and 5 characters.
    RoutineArgument text{prefix.data(), static_cast<int32_t>((prefix.size() + 1) * sizeof(char16_t)),
                         static_cast<uint32_t>(prefix.size() + 1), &indicators[1]};
    text.c_type = SQL_C_WCHAR;
    ASSERT_TRUE(call.Start(nullptr, {{&n, 0, 0, &indicators[0]}, text}));
    ASSERT_TRUE(call.NextSet());
    ASSERT_TRUE(db.Fetch(nullptr));
    EXPECT_EQ(Text(db, 1), NSquemot::ToUtf16(std::to_string(c.n)));
    EXPECT_FALSE(db.Fetch(nullptr));
    // Moves on from the count to the rows; for n = 0 this set must exist as well.
    ASSERT_TRUE(call.NextSet());
    std::vector<std::u16string> rows;
    while (db.Fetch(nullptr)) rows.push_back(Text(db, 1) + u"|" + Text(db, 2));
    EXPECT_FALSE(call.NextSet());
    ASSERT_TRUE(call.Finish());
    std::vector<std::u16string> expected;
    // Builds what the query should give, for example "2|row 2" for k = 2, and nothing at all for n
    // = 0.
    for (int64_t k = 1; k <= c.n; ++k) {
      const std::u16string number = NSquemot::ToUtf16(std::to_string(k));
      std::u16string row = number;
      row += u"|";
      row += c.prefix;
      row += number;
      expected.push_back(row);
    }
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(db.transaction().depth, c.in_transaction ? 1u : 0u);
    if (c.in_transaction) EXPECT_TRUE(scope.Commit());
  }
  // Looked at after all the cases, so a diagnostic from any of them fails the test.
  EXPECT_TRUE(log_.lines().empty()) << test_support::Joined(log_);
}

// Each new type's edge values through an INOUT parameter and back as a
// result column; the defaulted parameter is left out in the first call.
TEST_F(LiveRoutineShapes, NewTypesRoundTripTheirEdgesAndADefaultApplies) {
  Database db(params_, nullptr);
  ASSERT_TRUE(db.IsConnected());
  // The first five parameters are declared kOutput, yet the body reads the values they bring in.
  // The numbers after the direction are precision and scale for num and the length for code; the
  // last true on note marks it as having a default.
  const RoutineDescriptor routine{u"prshapetypes",
                                  true,
                                  {{u"num", RoutineType::kNumeric, ParamDirection::kOutput, 38, 10},
                                   {u"cash", RoutineType::kMoney, ParamDirection::kOutput},
                                   {u"code", RoutineType::kChar, ParamDirection::kOutput, 5},
                                   {u"day", RoutineType::kDate, ParamDirection::kOutput},
                                   {u"clock", RoutineType::kTime, ParamDirection::kOutput},
                                   {u"note", RoutineType::kText, ParamDirection::kInput, 0, 0, true}},
                                  {{{{u"num", RoutineType::kNumeric},
                                     {u"cash", RoutineType::kMoney},
                                     {u"code", RoutineType::kChar},
                                     {u"day", RoutineType::kDate},
                                     {u"clock", RoutineType::kTime}}}}};
  // The set reads the values the parameters brought in, before they go back
  // out; the status tells whether the note took its default.
  ASSERT_TRUE(
      InstallRoutine(db, &log_, routine, u"",
                     u"  OPEN set_1 FOR SELECT num AS num, cash::numeric(19,4) AS cash, code::char(5) AS code,\n"
                     u"    day AS day, clock AS clock;\n"
                     u"  return_status := CASE WHEN note IS NULL THEN 1 ELSE 2 END;",
                     user_));
  // The code is expected in two forms, because the char(5) column comes back padded with blanks
  // and the parameter does not: "a" as the parameter, "a    " as the column.
  struct Case {
    std::u16string num;
    std::u16string cash;
    std::u16string code;
    SQL_DATE_STRUCT day;
    SQL_TIME_STRUCT clock;
    std::u16string code_column;
    bool pass_note;
  };
  // The first two cases hold the ends of the ranges: 28 digits before and 10 after the point for a
  // numeric of precision 38, the signed 64-bit limits divided by 10000 for money, and the years 1
  // and 9999. The last takes the smallest positive steps and a leap day.
  const Case cases[] = {
      {u"-9999999999999999999999999999.9999999999",
       u"-922337203685477.5808",
       u"",
       {1, 1, 1},
       {0, 0, 0},
       u"     ",
       false},
      {u"9999999999999999999999999999.9999999999",
       u"922337203685477.5807",
       u"Zz9#!",
       {9999, 12, 31},
       {23, 59, 59},
       u"Zz9#!",
       true},
      {u"0.0000000001", u"0.0001", u"a", {2000, 2, 29}, {12, 0, 1}, u"a    ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(NSquemot::ToUtf8(c.num));
    // Starts as neither 1 nor 2, so either expected status must have been written by the call.
    int32_t status = -1;
    // The copies below bring no terminator with them; the zero fill supplies it. Every buffer is
    // longer than its longest value, such as 48 units for the 40 characters of num.
    char16_t num[48] = {};
    char16_t cash[32] = {};
    char16_t code[8] = {};
    char16_t note[] = u"given";
    std::copy(c.num.begin(), c.num.end(), num);
    std::copy(c.cash.begin(), c.cash.end(), cash);
    std::copy(c.code.begin(), c.code.end(), code);
    SQL_DATE_STRUCT day = c.day;
    SQL_TIME_STRUCT clock = c.clock;
    SQLLEN indicators[6] = {SQL_NTS, SQL_NTS, SQL_NTS, 0, 0, SQL_NTS};
    std::vector<RoutineArgument> arguments = {{num, sizeof(num), 0, &indicators[0]},
                                              {cash, sizeof(cash), 0, &indicators[1]},
                                              {code, sizeof(code), 0, &indicators[2]},
                                              {&day, 0, 0, &indicators[3]},
                                              {&clock, 0, 0, &indicators[4]}};
    // Leaving the note out means passing five arguments instead of six. The default then makes it
    // NULL and the status 1, while "given" makes it 2.
    if (c.pass_note) arguments.push_back({note, sizeof(note), 10, &indicators[5]});
    RoutineCall call(db, &log_, routine);
    ASSERT_TRUE(call.Start(&status, arguments));
    ASSERT_TRUE(call.NextSet());
    ASSERT_TRUE(db.Fetch(nullptr));
    EXPECT_EQ(Text(db, 1), c.num);
    EXPECT_EQ(Text(db, 2), c.cash);
    EXPECT_EQ(Text(db, 3), c.code_column);
    SQL_DATE_STRUCT day_column{};
    SQL_TIME_STRUCT clock_column{};
    SQLLEN indicator = 0;
    // The buffer length can be 0 because ODBC ignores it for C types of fixed size such as the
    // date and time structures.
    ASSERT_TRUE(SQL_SUCCEEDED(db.Api().GetData(db.StatementHandle(), 4, SQL_C_TYPE_DATE, &day_column, 0, &indicator)));
    ASSERT_TRUE(
        SQL_SUCCEEDED(db.Api().GetData(db.StatementHandle(), 5, SQL_C_TYPE_TIME, &clock_column, 0, &indicator)));
    // The set is exhausted and the call finished before the parameters are checked, since an ODBC
    // driver may fill output parameters only once the results have been consumed.
    EXPECT_FALSE(call.NextSet());
    ASSERT_TRUE(call.Finish());
    EXPECT_EQ(status, c.pass_note ? 2 : 1);
    EXPECT_EQ(std::u16string(num), c.num);
    EXPECT_EQ(std::u16string(cash), c.cash);
    EXPECT_EQ(std::u16string(code), c.code);
    // Compares both ways back, the buffer written as a parameter and the column of the set, with
    // the value sent.
    for (const SQL_DATE_STRUCT& read : {day, day_column}) {
      EXPECT_EQ(read.year, c.day.year);
      EXPECT_EQ(read.month, c.day.month);
      EXPECT_EQ(read.day, c.day.day);
    }
    for (const SQL_TIME_STRUCT& read : {clock, clock_column}) {
      EXPECT_EQ(read.hour, c.clock.hour);
      EXPECT_EQ(read.minute, c.clock.minute);
      EXPECT_EQ(read.second, c.clock.second);
    }
  }
}

}  // namespace
}  // namespace vantorel

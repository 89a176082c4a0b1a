// Routine calls through the descriptor against the private PostgreSQL cluster.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "captured_log.h"
#include "database/routines/routine_call.h"
#include "database/routines/routine_installer.h"
#include "foundation/text/utf.h"
#include "live_connection.h"
#include "statement_log.h"

namespace vantorel {
namespace {

using test_support::CapturedLog;

// Runs each routine through the whole sequence: describe it, install it, then Start, NextSet until
// it returns false, and Finish. The row count and the sum together show that a set arrived
// complete, without keeping its rows.
class LiveRoutineCall : public test_support::LiveConnection {
 protected:
  // Counts the rows of the current set, summing column 1 as integers.
  static std::pair<long long, long long> CountRows(Database& db) {
    long long rows = 0;
    long long sum = 0;
    while (db.Fetch(nullptr)) {
      SQLBIGINT value = 0;
      SQLLEN indicator = 0;
      db.Api().GetData(db.StatementHandle(), 1, SQL_C_SBIGINT, &value, sizeof(value), &indicator);
      ++rows;
      // A NULL counts as a row but adds nothing to the sum.
      if (indicator != SQL_NULL_DATA) sum += value;
    }
    return {rows, sum};
  }
};

TEST_F(LiveRoutineCall, StatusAndTwoOutputsArrive) {
  Database db(params_, nullptr);
  ASSERT_TRUE(db.IsConnected());
  // Name, whether there is a status, the parameters in call order, and the result sets. The
  // installed body refers to the parameters by these names and to the status as return_status.
  const RoutineDescriptor routine{u"prcalltwinout",
                                  true,
                                  {{u"n", RoutineType::kInt, ParamDirection::kInput},
                                   {u"doubled", RoutineType::kInt, ParamDirection::kOutput},
                                   {u"label", RoutineType::kText, ParamDirection::kOutput}},
                                  {}};
  ASSERT_TRUE(InstallRoutine(db, &log_, routine, u"",
                             u"  doubled := n * 2;\n  label := 'n=' || n;\n  return_status := 3;", user_));
  // Starts at a value the routine does not return, so a status that was not written back would
  // show.
  int32_t status = -1;
  int32_t n = 21;
  int32_t doubled = 0;
  char16_t label[32] = {};
  SQLLEN n_indicator = 0;
  SQLLEN doubled_indicator = 0;
  SQLLEN label_indicator = 0;
  RoutineCall call(db, &log_, routine);
  // One entry for each parameter, in the descriptor's order. The label gets its size in bytes and
  // a length of 31 characters, one less than the array holds, which leaves room for the
  // terminator.
  ASSERT_TRUE(call.Start(
      &status,
      {{&n, 0, 0, &n_indicator}, {&doubled, 0, 0, &doubled_indicator}, {label, sizeof(label), 31, &label_indicator}}));
  // The descriptor declares no sets, so the first call already returns false; Finish is still
  // needed to complete the call.
  EXPECT_FALSE(call.NextSet());
  ASSERT_TRUE(call.Finish());
  EXPECT_EQ(status, 3);
  // From n = 21 the body computes 21 * 2 = 42 and the label 'n=' followed by 21.
  EXPECT_EQ(doubled, 42);
  EXPECT_EQ(std::u16string(label), u"n=21");
}

TEST_F(LiveRoutineCall, ThreeSetsAreReadWholeAndTheRoutineRunsTwiceInOneTransaction) {
  Database db(params_, nullptr);
  ASSERT_TRUE(db.IsConnected());
  // The first set has no rows and must still be delivered as a set. The second has 1050 rows and
  // divides by zero at row 1000 when fail_second is true. PostgreSQL computes a cursor's rows as
  // they are fetched, so that error comes up while fetching and not when the cursor is opened.
  const RoutineDescriptor routine{u"prcalltwinsets",
                                  true,
                                  {{u"fail_second", RoutineType::kBool, ParamDirection::kInput}},
                                  {{{{u"id", RoutineType::kInt}, {u"name", RoutineType::kText}}},
                                   {{{u"n", RoutineType::kBigInt}}},
                                   {{{u"stamp", RoutineType::kTimestamp}}}}};
  ASSERT_TRUE(InstallRoutine(db, &log_, routine, u"",
                             u"  OPEN set_1 FOR SELECT 1 AS id, 'x'::text AS name WHERE false;\n"
                             u"  OPEN set_2 FOR SELECT g::bigint / CASE WHEN fail_second AND g = 1000 THEN 0 ELSE 1 END"
                             u" AS n FROM generate_series(1, 1050) g;\n"
                             u"  OPEN set_3 FOR SELECT LOCALTIMESTAMP AS stamp;\n"
                             u"  return_status := 9;",
                             user_));
  // Start is expected to succeed even in the failing run, since the error arises later, when the
  // second set is fetched.
  auto run = [&](bool fail_second) {
    int32_t status = -1;
    // A boolean parameter is bound as one byte holding 0 or 1.
    uint8_t fail = fail_second ? 1 : 0;
    SQLLEN fail_indicator = 0;
    RoutineCall call(db, &log_, routine);
    EXPECT_TRUE(call.Start(&status, {{&fail, 0, 0, &fail_indicator}}));
    std::vector<std::pair<long long, long long>> sets;
    while (call.NextSet()) sets.push_back(CountRows(db));
    // NextSet returns false at the end of the sets and also after an error, so the result of
    // Finish is what tells the two apart.
    const bool finished = call.Finish();
    return std::make_tuple(finished, status, sets);
  };
  {
    TransactionScope scope(db, &log_, true);
    // The second round opens the same cursor names in the same transaction, which fails unless the
    // first call has closed its cursors.
    for (int round = 0; round < 2; ++round) {
      auto [finished, status, sets] = run(false);
      EXPECT_TRUE(finished);
      EXPECT_EQ(status, 9);
      ASSERT_EQ(sets.size(), 3u);
      EXPECT_EQ(sets[0], std::make_pair(0LL, 0LL));
      // The numbers 1 to 1050 add up to 1050 * 1051 / 2 = 551775, so a lost or repeated row
      // changes the sum.
      EXPECT_EQ(sets[1], std::make_pair(1050LL, 1050LL * 1051 / 2));
      // The first column is a timestamp here, so the sum means nothing and just the row count is
      // compared.
      EXPECT_EQ(sets[2].first, 1);
    }
    EXPECT_TRUE(scope.Commit());
  }
  auto [finished, status, sets] = run(true);
  EXPECT_FALSE(finished);
  // The empty first set was delivered before the second one failed, and the third is not reached.
  EXPECT_EQ(sets.size(), 1u);
  // 22012 is PostgreSQL's SQLSTATE for division by zero.
  EXPECT_TRUE(log_.Contains("22012"));
  // The call's own transaction is gone and the connection is usable
  // afterwards, for a plain statement as for the next call.
  EXPECT_EQ(db.transaction().depth, 0u);
  EXPECT_TRUE(db.ExecDirect(&log_, u"SELECT 1"));
  auto [again, status_again, sets_again] = run(false);
  EXPECT_TRUE(again);
  EXPECT_EQ(sets_again.size(), 3u);
}

// Every set fetched in the call's one batch: one round trip on the call's
// own transaction and inside the caller's, the sets read as with two
// batches; a failing later cursor fails the call at its start, with no set
// read and the connection usable.
TEST_F(LiveRoutineCall, AllSetsAtOnceGoOutInOneBatch) {
  Database db(params_, nullptr);
  ASSERT_TRUE(db.IsConnected());
  // Two sets with known totals; with fail_second the second one divides by zero at its fifth row.
  const RoutineDescriptor routine{u"prcallallsets",
                                  true,
                                  {{u"fail_second", RoutineType::kBool, ParamDirection::kInput}},
                                  {{{{u"id", RoutineType::kInt}}}, {{{u"n", RoutineType::kBigInt}}}}};
  ASSERT_TRUE(InstallRoutine(db, &log_, routine, u"",
                             u"  OPEN set_1 FOR SELECT g AS id FROM generate_series(1, 3) g;\n"
                             u"  OPEN set_2 FOR SELECT g::bigint / CASE WHEN fail_second AND g = 5 THEN 0 ELSE 1 END"
                             u" AS n FROM generate_series(1, 10) g;\n"
                             u"  return_status := 4;",
                             user_));
  test_support::StatementLog statements;
  statements.Watch(*cluster_, db);
  using Sets = std::vector<std::pair<long long, long long>>;
  auto run = [&](bool fail_second) {
    int32_t status = -1;
    uint8_t fail = fail_second ? 1 : 0;
    SQLLEN fail_indicator = 0;
    RoutineCall call(db, &log_, routine);
    // Has to come before Start, because Start sends the batch that already contains the fetches.
    call.FetchAllSetsAtOnce();
    const bool started = call.Start(&status, {{&fail, 0, 0, &fail_indicator}});
    Sets sets;
    while (call.NextSet()) sets.push_back(CountRows(db));
    const bool finished = call.Finish();
    // The steps after Start run even if it failed, which shows that NextSet then delivers nothing
    // and Finish can still be called.
    return std::make_tuple(started && finished, status, sets);
  };
  // 1 + 2 + 3 = 6 over three rows, and 1 to 10 add up to 55 over ten.
  const Sets expected{{3, 6}, {10, 55}};
  // On the call's own transaction the COMMIT ends the cursors, so no CLOSE is needed. In the
  // caller's transaction they would stay open, and the batch has to close them itself.
  const struct {
    const char* what;
    bool joined;
    const char* batch_end;  // how the one batch of each call ends
  } cases[] = {
      {"own transaction", false, "FETCH ALL FROM \"prcallallsets_2\";COMMIT"},
      {"caller's transaction", true, "FETCH ALL FROM \"prcallallsets_2\";CLOSE \"prcallallsets_2\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Filled for the joined case alone; left empty, each call opens and ends a transaction of its
    // own.
    std::optional<TransactionScope> scope;
    if (c.joined) scope.emplace(db, &log_, true);
    // Twice: inside the caller's transaction the cursors are closed for the
    // next run.
    for (int round = 0; round < 2; ++round) {
      auto [ok, status, sets] = run(false);
      EXPECT_TRUE(ok);
      EXPECT_EQ(status, 4);
      EXPECT_EQ(sets, expected);
    }
    if (scope) EXPECT_TRUE(scope->Commit());
    const std::vector<std::string> sent = statements.SinceLastLook();
    std::vector<std::string> calls;
    for (const std::string& line : sent) {
      // The opening parenthesis picks out the call itself; the cursor names continue with an
      // underscore and do not match.
      if (line.find("prcallallsets(") != std::string::npos) calls.push_back(line);
    }
    ASSERT_EQ(calls.size(), 2u);
    for (const std::string& line : calls) {
      EXPECT_NE(line.find("FETCH ALL FROM \"prcallallsets_1\""), std::string::npos) << line;
      EXPECT_EQ(line.substr(line.size() - std::string(c.batch_end).size()), c.batch_end) << line;
    }
    // Two sets in each of two rounds make four. A fetch sent separately, outside the batches,
    // would raise the count.
    EXPECT_EQ(test_support::Occurrences(sent, "FETCH"), 4u);
    EXPECT_EQ(db.transaction().depth, 0u);
  }
  // Here the first set is lost as well, since both were fetched in the batch that failed; fetched
  // one after the other, it would have been delivered before the error.
  auto [ok, status, sets] = run(true);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(sets.empty());
  EXPECT_TRUE(log_.Contains("22012"));
  EXPECT_EQ(db.transaction().depth, 0u);
  auto [again, status_again, sets_again] = run(false);
  EXPECT_TRUE(again);
  EXPECT_EQ(sets_again, expected);
}

TEST_F(LiveRoutineCall, RaisedErrorIsLoggedWithItsStateAndTheConnectionStaysUsable) {
  Database db(params_, nullptr);
  ASSERT_TRUE(db.IsConnected());
  // A negative n raises an exception before the cursor is opened. The condition name no_data_found
  // is SQLSTATE P0002, which the log line must carry.
  const RoutineDescriptor routine{
      u"prcalltwinraise", true, {{u"n", RoutineType::kInt, ParamDirection::kInput}}, {{{{u"k", RoutineType::kInt}}}}};
  ASSERT_TRUE(InstallRoutine(db, &log_, routine, u"",
                             u"  IF n < 0 THEN\n"
                             u"    RAISE EXCEPTION 'logon % is unknown', n USING ERRCODE = 'no_data_found';\n"
                             u"  END IF;\n"
                             u"  OPEN set_1 FOR SELECT n AS k;\n  return_status := 1;",
                             user_));
  auto call_with = [&](int32_t n) {
    int32_t status = -1;
    SQLLEN indicator = 0;
    RoutineCall call(db, &log_, routine);
    const bool started = call.Start(&status, {{&n, 0, 0, &indicator}});
    int sets = 0;
    while (call.NextSet()) sets += static_cast<int>(CountRows(db).first);
    // True for a call that started, finished, returned status 1 and delivered exactly one row.
    // Finish is skipped when Start failed.
    return started && call.Finish() && status == 1 && sets == 1;
  };
  // In the caller's transaction: the failure keeps that transaction from
  // committing anything.
  {
    TransactionScope scope(db, &log_, true);
    EXPECT_TRUE(call_with(1));
    EXPECT_FALSE(call_with(-7));
    // After an error PostgreSQL refuses further work in the transaction and turns a COMMIT into a
    // rollback, so Commit must report false although an earlier call succeeded.
    EXPECT_FALSE(scope.Commit());
  }
  // The first line belongs to the call with -7. It must carry the statement, the state and the
  // server's message, with % replaced by the number.
  const std::vector<std::string> statement_lines = log_.Texts(kMsgStatementError);
  ASSERT_FALSE(statement_lines.empty());
  EXPECT_NE(statement_lines.front().find("STMT: "), std::string::npos);
  EXPECT_NE(statement_lines.front().find("STATE='P0002'"), std::string::npos);
  EXPECT_NE(statement_lines.front().find("logon -7 is unknown"), std::string::npos);
  // On its own transaction, once the caller's is gone.
  EXPECT_FALSE(call_with(-1));
  // Succeeds on the same connection, so the failed call before it left no aborted transaction
  // behind.
  EXPECT_TRUE(call_with(2));
}

// A numbering routine's gap search: the highest number in use, and only when
// numbers below it are free, their count and the numbers themselves.
TEST_F(LiveRoutineCall, SetCountDecidedByTheDataIsWhatTheCallerSees) {
  Database db(params_, nullptr);
  ASSERT_TRUE(db.IsConnected());
  // The reset frees the statement handle for the next text, so both steps must succeed for the
  // helper to return true.
  auto run_sql = [&](const char16_t* sql) { return db.ExecDirect(&log_, sql) && db.ResetStatement(&log_, false); };
  ASSERT_TRUE(run_sql(u"DROP TABLE IF EXISTS call_numbers"));
  ASSERT_TRUE(run_sql(u"CREATE TABLE call_numbers (v bigint)"));
  // In steps of ten from 100, the number 120 is missing.
  ASSERT_TRUE(run_sql(u"INSERT INTO call_numbers VALUES (100), (110), (130)"));
  RoutineDescriptor routine{u"pp_901",
                            false,
                            {},
                            {{{{u"value", RoutineType::kBigInt}}},
                             {{{u"free", RoutineType::kBigInt}}},
                             {{{u"value", RoutineType::kBigInt}}}}};
  // Lets the routine lower the number of delivered sets through set_count. The three sets declared
  // above are the upper limit.
  routine.set_count_varies = true;
  // With 100, 110 and 130 stored, the highest is 130 and abs((130 - 100) / 10) + 1 = 4 numbers
  // should be in use, but 3 are, so the gap branch runs. The other branch sets set_count to 1 and
  // still opens cursors for the remaining declared sets, with no rows in them.
  ASSERT_TRUE(InstallRoutine(
      db, &log_, routine, u"  max_value bigint;\n  used bigint;",
      u"  SELECT max(v), count(*) INTO max_value, used FROM call_numbers WHERE v >= 100 AND ((v - 100) % 10) = 0;\n"
      u"  OPEN set_1 FOR SELECT max_value AS value;\n"
      u"  IF abs((max_value - 100) / 10) + 1 > used THEN\n"
      u"    OPEN set_2 FOR SELECT count(*) AS free FROM generate_series(max_value - 10, 100, -10) g\n"
      u"      WHERE NOT EXISTS (SELECT 1 FROM call_numbers WHERE v = g);\n"
      u"    OPEN set_3 FOR SELECT g AS value FROM generate_series(max_value - 10, 100, -10) g\n"
      u"      WHERE NOT EXISTS (SELECT 1 FROM call_numbers WHERE v = g) ORDER BY g DESC;\n"
      u"  ELSE\n"
      u"    set_count := 1;\n"
      u"    OPEN set_2 FOR SELECT 0::bigint AS free WHERE false;\n"
      u"    OPEN set_3 FOR SELECT 0::bigint AS value WHERE false;\n"
      u"  END IF;",
      user_));
  auto call_sets = [&]() {
    RoutineCall call(db, &log_, routine);
    std::vector<std::pair<long long, long long>> sets;
    if (!call.Start(nullptr, {})) return sets;
    while (call.NextSet()) sets.push_back(CountRows(db));
    // A failed call returns no sets, so sets read before an error cannot pass for a complete
    // result.
    if (!call.Finish()) sets.clear();
    return sets;
  };
  using Sets = std::vector<std::pair<long long, long long>>;
  // The highest number 130, one free number, and that number, 120.
  EXPECT_EQ(call_sets(), (Sets{{1, 130}, {1, 1}, {1, 120}}));
  // Fills the gap: 4 expected and 4 in use, so from here on the caller sees the first set alone.
  ASSERT_TRUE(run_sql(u"INSERT INTO call_numbers VALUES (120)"));
  // Twice in one transaction: the cursors the caller was not given are
  // closed as well.
  {
    TransactionScope scope(db, &log_, true);
    EXPECT_EQ(call_sets(), (Sets{{1, 130}}));
    EXPECT_EQ(call_sets(), (Sets{{1, 130}}));
    EXPECT_TRUE(scope.Commit());
  }
  EXPECT_TRUE(run_sql(u"DROP TABLE call_numbers"));
}

TEST_F(LiveRoutineCall, StatusAndOneSetWithExactlyOneInput) {
  Database db(params_, nullptr);
  ASSERT_TRUE(db.IsConnected());
  // One input, a status and one set, each of which depends on n, so a value bound to the wrong
  // place would show.
  const RoutineDescriptor routine{
      u"prcalltwinone", true, {{u"n", RoutineType::kInt, ParamDirection::kInput}}, {{{{u"k", RoutineType::kInt}}}}};
  ASSERT_TRUE(InstallRoutine(db, &log_, routine, u"",
                             u"  OPEN set_1 FOR SELECT g AS k FROM generate_series(1, n) g;\n  return_status := n;",
                             user_));
  // For n = 4 the set holds 1 to 4, which is four rows with the sum 4 * 5 / 2 = 10, and the status
  // is 4.
  for (int32_t n : {1, 4}) {
    int32_t status = -1;
    SQLLEN indicator = 0;
    RoutineCall call(db, &log_, routine);
    ASSERT_TRUE(call.Start(&status, {{&n, 0, 0, &indicator}}));
    ASSERT_TRUE(call.NextSet());
    // NOLINTNEXTLINE(bugprone-implicit-widening-of-multiplication-result): n is at most 4
    EXPECT_EQ(CountRows(db), std::make_pair(static_cast<long long>(n), n * (n + 1) / 2LL));
    // The second request must find no further set; the status is compared after Finish.
    EXPECT_FALSE(call.NextSet());
    EXPECT_TRUE(call.Finish());
    EXPECT_EQ(status, n);
  }
}

TEST_F(LiveRoutineCall, AStatusTheRoutineLeavesUnsetComesBackAsTheCallerSentIt) {
  Database db(params_, nullptr);
  ASSERT_TRUE(db.IsConnected());
  // One routine that is a single statement, one that goes out as a batch
  // with a set: the status is bound on both paths. They are written by hand,
  // since the routines the project installs always set their status first.
  const RoutineDescriptor plain{u"prcallunsetplain", true, {{u"n", RoutineType::kInt, ParamDirection::kInput}}, {}};
  const RoutineDescriptor with_set{
      u"prcallunsetset", true, {{u"n", RoutineType::kInt, ParamDirection::kInput}}, {{{{u"k", RoutineType::kInt}}}}};
  // The status is an INOUT parameter that the body assigns when n is not 0. Otherwise PostgreSQL
  // returns the value that was sent in, which is what the cases observe.
  Run(db,
      u"CREATE OR REPLACE PROCEDURE prcallunsetplain(INOUT return_status integer, IN n integer) LANGUAGE plpgsql AS "
      u"$$ BEGIN IF n <> 0 THEN return_status := n; END IF; END $$");
  // The body names its cursor itself, as the routine's name followed by _1, the same pattern as
  // the cursor names in the batches above.
  Run(db,
      u"CREATE OR REPLACE PROCEDURE prcallunsetset(INOUT return_status integer, IN n integer, INOUT set_1 refcursor) "
      u"LANGUAGE plpgsql AS $$ BEGIN set_1 := 'prcallunsetset_1'; OPEN set_1 FOR SELECT n AS k; "
      u"IF n <> 0 THEN return_status := n; END IF; END $$");
  // Differs from both 0 and 7, so each result shows whether it came from the caller's variable,
  // from a sent zero or from the routine.
  constexpr auto kMarker = static_cast<int32_t>(0xCCCCCCCCU);
  const struct {
    const char* what;
    int32_t n;  // the status the routine sets; 0: none
    RoutineStatusIn status_in;
    // The variable holds the marker before every call. With kZero and n = 0 it must come back as
    // 0, so zero was sent in its place and written back; with kCallers the marker itself makes the
    // round trip. Once the routine sets 7, the value sent no longer matters.
    int32_t expected;
  } cases[] = {
      {"left unset, zero sent", 0, RoutineStatusIn::kZero, 0},
      {"left unset, the marker sent", 0, RoutineStatusIn::kCallers, kMarker},
      {"set, the marker sent", 7, RoutineStatusIn::kCallers, 7},
      {"set, zero sent", 7, RoutineStatusIn::kZero, 7},
  };
  for (const auto& c : cases) {
    // Each case runs on both routines, so a difference between the single statement and the batch
    // shows up under its own trace.
    for (const RoutineDescriptor* routine : {&plain, &with_set}) {
      SCOPED_TRACE(std::string(c.what) + (routine == &plain ? " (single statement)" : " (batch)"));
      int32_t status = kMarker;
      int32_t n = c.n;
      SQLLEN indicator = 0;
      RoutineCall call(db, &log_, *routine);
      ASSERT_TRUE(call.Start(&status, {{&n, 0, 0, &indicator}}, c.status_in));
      while (call.NextSet()) (void)CountRows(db);
      ASSERT_TRUE(call.Finish());
      EXPECT_EQ(status, c.expected);
    }
  }
}

}  // namespace
}  // namespace vantorel

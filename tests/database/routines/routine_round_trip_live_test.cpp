// How many round trips each form of a routine call takes on the private
// PostgreSQL cluster, read from the server's statement log: every simple
// query and every extended-protocol execute is one line there, and the
// driver writes a batch (with its bound values) as one simple query.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "captured_log.h"
#include "database/routines/routine_call.h"
#include "database/routines/routine_emitter.h"
#include "database/routines/routine_installer.h"
#include "database/statements/transaction_scope.h"
#include "live_connection.h"

namespace vantorel {
namespace {

class LiveRoutineRoundTrips : public test_support::LiveConnection {
 protected:
  void SetUp() override {
    LiveConnection::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_FALSE(cluster_->server_log.empty());
    db_ = std::make_unique<Database>(params_, nullptr);
    ASSERT_TRUE(db_->IsConnected());
    // The cluster logs every statement already; this keeps the test honest
    // on one that does not.
    Run(*db_, u"SET log_statement = 'all'");
    pid_marker_ = "[" + std::to_string(QueryInt(*db_, u"SELECT pg_backend_pid()")) + "] LOG:  ";
  }

  // The statements this connection sent since the last call, one per
  // round trip.
  std::vector<std::string> SentSinceLastLook() {
    std::ifstream file(cluster_->server_log, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(log_offset_));
    std::vector<std::string> sent;
    std::string line;
    while (std::getline(file, line)) {
      log_offset_ += line.size() + 1;
      const size_t at = line.find(pid_marker_);
      if (at == std::string::npos) continue;
      const std::string message = line.substr(at + pid_marker_.size());
      if (message.starts_with("") || message.starts_with("execute ")) sent.push_back(message);
    }
    return sent;
  }

  static std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  }

  std::unique_ptr<Database> db_;
  std::string pid_marker_;
  size_t log_offset_ = 0;
};

TEST_F(LiveRoutineRoundTrips, EachFormTakesTheRoundTripsItNeeds) {
  Database& db = *db_;
  const RoutineDescriptor one{
      u"prtripone", true, {{u"n", RoutineType::kInt, ParamDirection::kInput}}, {{{{u"k", RoutineType::kInt}}}}};
  RoutineDescriptor three{
      u"prtripthree",
      true,
      {{u"n", RoutineType::kInt, ParamDirection::kInput}},
      {{{{u"a", RoutineType::kInt}}}, {{{u"b", RoutineType::kInt}}}, {{{u"c", RoutineType::kInt}}}}};
  three.set_count_varies = true;
  const RoutineDescriptor none{u"prtripnone", true, {{u"n", RoutineType::kInt, ParamDirection::kInput}}, {}};
  RoutineDescriptor function{
      u"fntrip", false, {{u"n", RoutineType::kInt, ParamDirection::kInput}}, {{{{u"k", RoutineType::kInt}}}}};
  function.set_returning = true;
  RoutineDescriptor counted{u"fntripcounted",
                            false,
                            {{u"n", RoutineType::kInt, ParamDirection::kInput}},
                            {{{{u"count", RoutineType::kBigInt}}}, {{{u"k", RoutineType::kInt}}}}};
  counted.set_returning = true;
  counted.count_set = true;
  ASSERT_TRUE(
      db.ExecDirect(&log_, PostgresQueryFunctionText(counted, u"SELECT g FROM generate_series(1, n) g").c_str()));
  ASSERT_TRUE(db.ResetStatement(nullptr, false));
  ASSERT_TRUE(InstallRoutine(db, &log_, one, u"", u"  OPEN set_1 FOR SELECT n AS k;\n  return_status := n;", user_));
  ASSERT_TRUE(InstallRoutine(db, &log_, three, u"",
                             u"  IF n < 3 THEN set_count := n; END IF;\n  return_status := n;\n"
                             u"  OPEN set_1 FOR SELECT 1 AS a;\n  OPEN set_2 FOR SELECT 2 AS b;\n"
                             u"  OPEN set_3 FOR SELECT 3 AS c;",
                             user_));
  ASSERT_TRUE(InstallRoutine(db, &log_, none, u"", u"  return_status := n;", user_));
  ASSERT_TRUE(
      InstallRoutine(db, &log_, function, u"", u"  RETURN QUERY SELECT g FROM generate_series(1, n) g;", user_));
  ASSERT_TRUE(db.ResetStatement(nullptr, false));

  struct Case {
    const char* what;
    const RoutineDescriptor& routine;
    int32_t n;
    bool joined;
    size_t sets;
    // The statements the call sends, in order, each one round trip (a BEGIN
    // the driver writes in front of a batch rides in the same message).
    std::vector<std::string> sent;
  };
  const Case cases[] = {
      {"one set, alone", one, 1, false, 1, {"CALL prtripone(0,1,NULL);FETCH ALL FROM \"prtripone_1\""}},
      {"one set, joined",
       one,
       1,
       true,
       1,
       {"BEGIN;CALL prtripone(0,1,NULL);FETCH ALL FROM \"prtripone_1\";CLOSE \"prtripone_1\""}},
      {"three sets, alone",
       three,
       3,
       false,
       3,
       {"BEGIN;CALL prtripthree(0,3,3,NULL,NULL,NULL);FETCH ALL FROM \"prtripthree_1\"",
        "FETCH ALL FROM \"prtripthree_2\";FETCH ALL FROM \"prtripthree_3\";COMMIT"}},
      {"one of three sets, alone",
       three,
       1,
       false,
       1,
       {"BEGIN;CALL prtripthree(0,1,3,NULL,NULL,NULL);FETCH ALL FROM \"prtripthree_1\"", "COMMIT"}},
      {"three sets, joined",
       three,
       3,
       true,
       3,
       {"BEGIN;CALL prtripthree(0,3,3,NULL,NULL,NULL);FETCH ALL FROM \"prtripthree_1\";"
        "CLOSE \"prtripthree_1\"",
        "FETCH ALL FROM \"prtripthree_2\";CLOSE \"prtripthree_2\";FETCH ALL FROM \"prtripthree_3\";"
        "CLOSE \"prtripthree_3\""}},
      {"one of three sets, joined",
       three,
       1,
       true,
       1,
       {"BEGIN;CALL prtripthree(0,1,3,NULL,NULL,NULL);FETCH ALL FROM \"prtripthree_1\";"
        "CLOSE \"prtripthree_1\"",
        "CLOSE \"prtripthree_2\";CLOSE \"prtripthree_3\""}},
      // One statement runs from the connection's prepared statement, which
      // the log names by the plan. Joined, it goes out in the extended
      // protocol, where the driver sends the BEGIN of the caller's
      // transaction as a statement of its own (counted apart below).
      {"no set, alone", none, 4, false, 0, {": CALL prtripnone($1,$2)"}},
      {"function, alone", function, 2, false, 1, {": SELECT * FROM fntrip($1)"}},
      {"no set, joined", none, 4, true, 0, {": CALL prtripnone($1,$2)"}},
      {"function, joined", function, 2, true, 1, {": SELECT * FROM fntrip($1)"}},
      // A counted function's batch carries its values in the text.
      {"counted function, alone",
       counted,
       2,
       false,
       2,
       {"SELECT count(*) FROM fntripcounted(2);SELECT * FROM fntripcounted(2)"}},
      {"counted function, joined",
       counted,
       2,
       true,
       2,
       {"SELECT count(*) FROM fntripcounted(2);SELECT * FROM fntripcounted(2)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<TransactionScope> scope;
    if (c.joined) scope.emplace(db, &log_, true);
    (void)SentSinceLastLook();
    int32_t status = -1;
    int32_t n = c.n;
    SQLLEN indicator = 0;
    RoutineCall call(db, &log_, c.routine);
    ASSERT_TRUE(call.Start(c.routine.has_status ? &status : nullptr, {{&n, 0, 0, &indicator}}));
    size_t sets = 0;
    while (call.NextSet()) {
      ++sets;
      while (db.Fetch(nullptr)) {
      }
    }
    ASSERT_TRUE(call.Finish());
    EXPECT_EQ(sets, c.sets);
    if (c.routine.has_status) {
      EXPECT_EQ(status, c.n);
    }
    std::vector<std::string> sent = SentSinceLastLook();
    // What the driver sends alone for the caller's transaction: its BEGIN,
    // at most once.
    const size_t driver_statements =
        std::erase_if(sent, [](const std::string& line) { return line == "statement: BEGIN"; });
    EXPECT_LE(driver_statements, c.joined ? 1u : 0u);
    ASSERT_EQ(sent.size(), c.sent.size()) << Join(sent);
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_NE(sent[i].find(c.sent[i]), std::string::npos) << sent[i] << "\nwanted: " << c.sent[i];
    }
    if (scope) {
      EXPECT_TRUE(scope->Commit());
    }
  }
}

// A transaction of many single-statement calls, as a document save makes:
// one round trip per call besides the transaction's BEGIN and COMMIT, no
// savepoint in front of any of them.
TEST_F(LiveRoutineRoundTrips, CallsInATransactionTakeOneRoundTripEach) {
  Database& db = *db_;
  const RoutineDescriptor routine{u"prtripeach", true, {{u"n", RoutineType::kInt, ParamDirection::kInput}}, {}};
  ASSERT_TRUE(InstallRoutine(db, &log_, routine, u"", u"  return_status := n;", user_));
  ASSERT_TRUE(db.ResetStatement(nullptr, false));
  (void)SentSinceLastLook();
  TransactionScope scope(db, &log_, true);
  for (int32_t n = 1; n <= 4; ++n) {
    int32_t status = -1;
    SQLLEN indicator = 0;
    RoutineCall call(db, &log_, routine);
    ASSERT_TRUE(call.Start(&status, {{&n, 0, 0, &indicator}}));
    ASSERT_TRUE(call.Finish());
    EXPECT_EQ(status, n);
  }
  ASSERT_TRUE(scope.Commit());
  const std::vector<std::string> sent = SentSinceLastLook();
  ASSERT_EQ(sent.size(), 6u) << Join(sent);
  EXPECT_EQ(sent.front(), "statement: BEGIN");
  for (size_t i = 1; i <= 4; ++i) {
    EXPECT_NE(sent[i].find(": CALL prtripeach($1,$2)"), std::string::npos) << sent[i];
  }
  EXPECT_EQ(sent.back(), "statement: COMMIT");
}

// A routine that writes, then fails in its second cursor, which the second
// batch reads: the call's own transaction commits nothing, and the
// connection goes on.
TEST_F(LiveRoutineRoundTrips, FailureInTheSecondBatchCommitsNothing) {
  Database& db = *db_;
  Run(db, u"DROP TABLE IF EXISTS trip_writes");
  Run(db, u"CREATE TABLE trip_writes (n integer)");
  ASSERT_TRUE(db.ResetStatement(nullptr, false));
  const RoutineDescriptor routine{u"prtripwrite",
                                  true,
                                  {{u"n", RoutineType::kInt, ParamDirection::kInput}},
                                  {{{{u"a", RoutineType::kInt}}}, {{{u"b", RoutineType::kInt}}}}};
  ASSERT_TRUE(InstallRoutine(
      db, &log_, routine, u"",
      u"  INSERT INTO trip_writes VALUES (n);\n"
      u"  OPEN set_1 FOR SELECT n AS a;\n  OPEN set_2 FOR SELECT 1 / (n - g) AS b FROM generate_series(1, 1) g;",
      user_));
  for (int32_t n : {1, 2}) {
    int32_t status = -1;
    SQLLEN indicator = 0;
    RoutineCall call(db, &log_, routine);
    ASSERT_TRUE(call.Start(&status, {{&n, 0, 0, &indicator}}));
    size_t sets = 0;
    while (call.NextSet()) ++sets;
    EXPECT_EQ(call.Finish(), n == 2);
    EXPECT_EQ(sets, n == 2 ? 2u : 1u);
  }
  EXPECT_TRUE(log_.Contains("22012"));
  EXPECT_EQ(db.transaction().depth, 0u);
  EXPECT_EQ(QueryInt(db, u"SELECT coalesce(sum(n), 0)::integer FROM trip_writes"), 2);
  Run(db, u"DROP TABLE trip_writes");
}

}  // namespace
}  // namespace vantorel

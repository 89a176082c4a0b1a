// The database call hook through the scripted driver: which points a
// routine call and the transaction statements pass, and where they fall
// among the texts sent.
#include "database/statements/database_call_hook.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "database/routines/routine_call.h"
#include "database/statements/transaction_scope.h"
#include "scripted_database_test.h"

namespace vantorel {
namespace {

// What the hook saw: each point with the number of texts sent before it.
struct Passed {
  DatabaseCallPoint point;
  // Taken at the moment the hook runs: a point passed just before its text goes out does not count
  // that text, one passed after it does.
  size_t sent_before;
  bool operator==(const Passed&) const = default;
};

// The hook takes no context: the test's driver and hook_record are reached
// through these while one case runs.
const test_support::FakeOdbcDriver* watched_driver = nullptr;
// Points into the running fixture, so it is set only between SetUp and TearDown.
std::vector<Passed>* hook_record = nullptr;

// Dereferences both pointers unchecked, so they have to be set for as long as this function is
// installed as the hook.
void RecordPoint(DatabaseCallPoint point) { hook_record->push_back({point, watched_driver->executed.size()}); }

// One integer input and a returned status: the call goes out as the call_text that the cases below
// use to refuse it.
const RoutineDescriptor kTouchRoutine{u"prtouch", true, {{u"id", RoutineType::kInt, ParamDirection::kInput}}, {}};

// Runs one call of kTouchRoutine; answers whether it ran.
bool CallTouchOnce(Database& db) {
  int32_t status = 0;
  int32_t id = 7;
  SQLLEN indicator = 0;
  RoutineCall call(db, nullptr, kTouchRoutine);
  // Finish runs only after a successful Start, so a refused call answers false from Start alone.
  return call.Start(&status, {{&id, 0, 0, &indicator}}) && call.Finish();
}

class DatabaseCallHookTest : public test_support::ScriptedDatabaseTest {
 protected:
  void SetUp() override {
    ScriptedDatabaseTest::SetUp();
    // Both pointers are set before the hook is installed, since RecordPoint reads them as soon as
    // a point is passed.
    watched_driver = &driver_;
    hook_record = &passed_;
    SetDatabaseCallHook(RecordPoint);
  }
  void TearDown() override {
    // The reverse order of SetUp: the hook goes first, so that no point can reach RecordPoint once
    // its pointers are null.
    SetDatabaseCallHook(nullptr);
    hook_record = nullptr;
    watched_driver = nullptr;
  }
  std::vector<Passed> passed_;
};

TEST_F(DatabaseCallHookTest, CallsAndTheCommitThatEndsATransactionPassTheirPoints) {
  using enum DatabaseCallPoint;
  // Must match the sent text to the letter, because the scripted driver looks its refusals up by
  // text.
  const std::u16string call_text = u"{? = call prtouch(?)}";
  struct Case {
    const char* name;
    std::vector<std::u16string> failing;  // texts the server refuses
    std::function<void(Database&)> steps;
    // Compared whole, so an extra point, a missing one or a different order fails the case.
    std::vector<Passed> passed;
  };
  const Case cases[] = {
      {"a call alone", {}, [](Database& db) { EXPECT_TRUE(CallTouchOnce(db)); }, {{kRoutineCall, 0}}},
      {"calls in a transaction",
       {},
       [](Database& db) {
         TransactionScope scope(db, nullptr, true);
         EXPECT_TRUE(CallTouchOnce(db));
         EXPECT_TRUE(CallTouchOnce(db));
         // The scope's opening is text 1, so the calls see 1 and 2 texts before them. kCommit is
         // passed with 3 sent, ahead of the commit text, and kCommitted with 4, after it.
         EXPECT_TRUE(scope.Commit());
       },
       {{kRoutineCall, 1}, {kRoutineCall, 2}, {kCommit, 3}, {kCommitted, 4}}},
      {"a nested scope's commit ends no transaction",
       {},
       [](Database& db) {
         TransactionScope outer(db, nullptr, true);
         {
           TransactionScope inner(db, nullptr, true);
           EXPECT_TRUE(CallTouchOnce(db));
           // Two openings put 2 texts before the call. The call is the third text and the inner
           // commit the fourth, passing no point; the outer commit then runs from 4 to 5.
           EXPECT_TRUE(inner.Commit());
         }
         EXPECT_TRUE(outer.Commit());
       },
       {{kRoutineCall, 2}, {kCommit, 4}, {kCommitted, 5}}},
      {"a refused commit is not committed",
       {u"COMMIT TRAN"},
       [](Database& db) {
         TransactionScope scope(db, nullptr, true);
         // kCommit is passed before the server answers, so it is recorded even here; the refusal
         // only keeps kCommitted from following.
         EXPECT_FALSE(scope.Commit());
       },
       {{kCommit, 1}}},
      {"a failed transaction rolls back without a commit",
       {call_text},
       [](Database& db) {
         TransactionScope scope(db, nullptr, true);
         EXPECT_FALSE(CallTouchOnce(db));
         // The refused call has already failed the transaction, so Commit answers false without
         // passing kCommit.
         EXPECT_FALSE(scope.Commit());
       },
       {{kRoutineCall, 1}}},
      {"a rollback",
       {},
       [](Database& db) {
         TransactionScope scope(db, nullptr, true);
         EXPECT_TRUE(scope.Rollback());
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Refusals of the case before must not carry over into this one.
    driver_.responses.clear();
    for (const std::u16string& text : c.failing) {
      driver_.responses[text] = test_support::FakeResponse{SQL_ERROR, {{u"42000", 1, u"refused"}}};
    }
    // Drops the texts sent so far, so that sent_before counts from zero in each case.
    driver_.executed.clear();
    passed_.clear();
    c.steps(db_);
    EXPECT_EQ(passed_, c.passed);
  }
}

TEST_F(DatabaseCallHookTest, NothingIsCalledOnceTheHookIsRemoved) {
  SetDatabaseCallHook(nullptr);
  TransactionScope scope(db_, nullptr, true);
  EXPECT_TRUE(CallTouchOnce(db_));
  EXPECT_TRUE(scope.Commit());
  // The same steps with the hook installed would have recorded a call, a commit and its
  // completion.
  EXPECT_TRUE(passed_.empty());
}

}  // namespace
}  // namespace vantorel

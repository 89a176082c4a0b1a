// Two callers redeeming one one-use registration at once: the row lock of
// prfindreg lets exactly one of them read it valid.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "definitions/system_procedures/registration_procedures.h"
#include "system_procedure_live_fixture.h"

namespace vantorel {
namespace {

using test_support::CallResult;

// Lets two threads, each on its own connection, redeem the same registration in each of several
// rounds. The registrations are inserted through db_ with a count of 1 before any thread starts. A
// round passes when both calls answer a row, exactly one of the rows is valid and the stored count
// ends at 0.
class LiveRegistrationRedeeming : public test_support::LiveSystemProcedures {};

TEST_F(LiveRegistrationRedeeming, TwoCallersGetTheLastUseExactlyOnce) {
  Build();
  Run(db_, u"INSERT INTO rt_users (pdk, login) VALUES (1, 'anna')");
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    const std::u16string ref = u"one" + NSquemot::ToUtf16(std::to_string(round));
    Run(db_,
        (u"INSERT INTO tblregister (ref, uid, typ, cnt, what) VALUES ('" + ref + u"', 1, 'mail', 1, 'r')").c_str());
  }
  std::vector<Database> connections(2);
  for (Database& connection : connections) ASSERT_TRUE(connection.Connect(scratch_params_, name_.c_str()));
  for (int round = 0; round < kRounds; ++round) {
    const std::string ref = "one" + std::to_string(round);
    std::atomic<int> valid{0};
    std::atomic<int> failed{0};
    // The barrier count must match the number of connections; with fewer callers than it expects,
    // they would wait forever.
    std::barrier start(2);
    std::vector<std::thread> callers;
    callers.reserve(connections.size());
    for (Database& connection : connections) {
      callers.emplace_back([&, ref] {
        start.arrive_and_wait();
        // No log is passed, so the threads do not write to a shared one. Failures go into an
        // atomic counter and are checked after the join.
        const CallResult result = test_support::Call(connection, nullptr, FindRegistrationRoutine(), {ref});
        if (!result.ok || result.sets.size() != 1 || result.sets[0].size() != 1) {
          ++failed;
          return;
        }
        // The caller who comes second still gets a row, with validity 0, so losing the race does
        // not count as a failure.
        if (result.sets[0][0].at(6) == "1") ++valid;
      });
    }
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(failed.load(), 0) << ref;
    EXPECT_EQ(valid.load(), 1) << ref;
    EXPECT_EQ(QueryInt(db_, (u"SELECT cnt FROM tblregister WHERE ref = '" + NSquemot::ToUtf16(ref) + u"'").c_str()), 0);
  }
  for (Database& connection : connections) connection.Disconnect();
}

}  // namespace
}  // namespace vantorel

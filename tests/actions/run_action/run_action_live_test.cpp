// The run-action hook over the generated prgetnode on the private
// PostgreSQL cluster: the registrations of the saved documents' nodes
// decide which workers run, with which envelope, as whom.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "access_procedure_tables.h"
#include "actions/run_action/run_action_nodes.h"
#include "support/action_fixture.h"
#include "system_procedure_live_fixture.h"
#include "table_run_action_users.h"

namespace vantorel {
namespace {

struct LiveCall {
  std::u16string action;
  std::string envelope;
  // -1 marks a call whose caller carried no UserEntry.
  int64_t user = -1;
  uint16_t role = 0;
  // Orders by the action alone, which is enough because the expected calls have different names;
  // equality still compares every field.
  bool operator<(const LiveCall& other) const { return action < other.action; }
  bool operator==(const LiveCall&) const = default;
};

class LiveRecordingServices final : public ServiceCallExecutor {
 public:
  // The expected calls all arrive through ExecuteInProcessCall, so this one records nothing and
  // fails.
  ServiceCallResult ExecuteServiceCall(HttpRequest& /*request*/, NSquemot::Buffer& /*output*/,
                                       const ServiceCallFrame& /*frame*/) override {
    return ServiceCallResult::kFailed;
  }
  ServiceCallResult ExecuteInProcessCall(std::u16string_view name, std::string_view body,
                                         NSquemot::RequestContext& caller, uint16_t /*role*/, uint8_t /*depth*/,
                                         std::string& /*reply*/) override {
    // The pointer form of the cast gives null for another type of entry, which is then recorded as
    // user -1 instead of throwing.
    const auto* user = dynamic_cast<const UserEntry*>(caller.user_entry);
    // Workers can call at the same time, and the vector must not be changed by two of them at
    // once.
    const std::lock_guard<std::mutex> lock(mutex);
    // Takes the role from the caller's context, not from the role argument, so the test sees as
    // whom the worker was really set up.
    calls.push_back({std::u16string(name), std::string(body), user != nullptr ? user->key() : -1, caller.current_role});
    return ServiceCallResult::kDone;
  }
  std::mutex mutex;
  std::vector<LiveCall> calls;
};

class LiveRunAction : public test_support::LiveSystemProcedures {
 protected:
  void SetUp() override {
    LiveSystemProcedures::SetUp();
    // A skip or a failed assertion inside the base SetUp returns only from that function; without
    // this check the set-up would go on without a usable database.
    if (IsSkipped() || HasFatalFailure()) return;
    Build();
    if (HasFatalFailure()) return;
    test_support::CreateAccessTables(db_);
    ASSERT_FALSE(HasFatalFailure());
  }
};

TEST_F(LiveRunAction, TheNodesRegistrationsStartOneWorkerEach) {
  // Node 5 passes its documents and runs as the caller; node 7 runs as user
  // 4 in role 7 without them; node 6 has two registrations; node 8's only
  // registration is deleted.
  Run(db_,
      u"INSERT INTO rt_xactrgs (pdk, head_name, mtch_envsrv, mtch_prndid, mtch_rqrpdk, sttn_unusid, sttn_unrlid, "
      u"xc_del, xc_arch) VALUES (1, 'notify', true, 5, true, NULL, NULL, false, false), "
      u"(2, 'quiet', true, 7, false, 4, 7, false, false), (3, 'one', true, 6, false, NULL, NULL, false, false), "
      u"(4, 'two', true, 6, false, NULL, NULL, false, false), (5, 'gone', true, 8, true, NULL, NULL, true, false)");
  std::unique_ptr<UserTable> users = test_support::ActionUsers();
  // Works on the user table above, which therefore has to be declared first and outlive it.
  test_support::TableRunActionUsers binder(*users);
  LiveRecordingServices services;
  RunActionWorkers workers;
  // Node 5 has two documents, which must arrive together in one envelope and not start two
  // workers.
  RunActionDocuments documents{
      {5, {{u"invoice", 12}, {u"invoice", 13}}}, {6, {{u"invoice", 14}}}, {7, {{u"invoice", 15}}}, {8, {{u"x", 1}}}};
  EXPECT_TRUE(RunActionForDocuments({workers, &services, binder}, documents, db_,
                                    users->FindByKey(test_support::kPlainUser), log_))
      << test_support::Joined(log_);
  // The map is handed over and comes back empty, also for the nodes that started no worker.
  EXPECT_TRUE(documents.empty());
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Reap tells whether all workers have ended, so it is polled; the limit of 60 seconds keeps a
  // stuck worker from hanging the test.
  while (!workers.Reap() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Must hold before the calls are read below, since that is done without the mutex.
  ASSERT_EQ(workers.count(), 0U);
  const std::string head =
      "<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:act=\"http://vantorel.org/actions/inner\">\n";
  // Node 5 names no user or role, so the caller runs it in role 2; node 7 names user 4 and role 7,
  // and both replace the caller's. Only the first envelope lists documents.
  std::vector<LiveCall> expected = {
      {u"notify",
       head + "\t<env:Header/>\n\t<env:Body>\n\t\t<act:run-action name=\"notify\">\n\t\t\t<act:pdk-list>\n"
              "\t\t\t\t<act:item type=\"invoice\" vtype=\"\" pdk=\"12\"/>\n"
              "\t\t\t\t<act:item type=\"invoice\" vtype=\"\" pdk=\"13\"/>\n"
              "\t\t\t</act:pdk-list>\n\t\t</act:run-action>\n\t</env:Body>\n</env:Envelope>",
       test_support::kPlainUser, 2},
      {u"quiet",
       head +
           "\t<env:Body>\n\t\t<act:run-action name=\"quiet\">\n\t\t</act:run-action>\n\t</env:Body>\n</env:Envelope>",
       test_support::kAdminOfRole3, 7},
  };
  // The workers finish in no fixed order, so the calls are sorted to match the list above.
  std::sort(services.calls.begin(), services.calls.end());
  EXPECT_EQ(services.calls, expected);
  // Node 6 is reported because two registrations make it ambiguous. Node 8 has only a deleted one
  // and is passed over in silence, which the line count below confirms.
  EXPECT_EQ(log_.Texts(1000148), std::vector<std::string>{"6"});
  EXPECT_EQ(log_.lines().size(), 1U) << test_support::Joined(log_);
}

}  // namespace
}  // namespace vantorel

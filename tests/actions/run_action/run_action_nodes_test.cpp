// The run-action hook through the scripted driver and a recording service:
// the nodes read with prgetnode, the workers they start and what each
// worker calls, logs and leaves behind.
#include "actions/run_action/run_action_nodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "captured_log.h"
#include "fake_odbc_driver.h"
#include "support/action_fixture.h"
#include "table_run_action_users.h"

namespace vantorel {
namespace {

using test_support::FakeOdbcDriver;
using test_support::FakeResponse;
using test_support::FakeResultSet;

// The node's key is a parameter, so the text is the same for every node; a script that answers
// nodes differently has to go by the order of the runs.
constexpr char16_t kNodeCall[] = u"{call prgetnode(?)}";

struct RecordedCall {
  std::u16string action;
  std::string envelope;
  int64_t user = -1;
  uint16_t role = 0;
  bool operator==(const RecordedCall&) const = default;
};

class RecordingServices final : public ServiceCallExecutor {
 public:
  ServiceCallResult ExecuteServiceCall(HttpRequest& /*request*/, NSquemot::Buffer& /*output*/,
                                       const ServiceCallFrame& /*frame*/) override {
    return ServiceCallResult::kFailed;
  }
  // Stands in for the called action: it notes who calls, as which role and at which depth, then
  // hands back the reply and result the test has set.
  ServiceCallResult ExecuteInProcessCall(std::u16string_view name, std::string_view body,
                                         NSquemot::RequestContext& caller, uint16_t role, uint8_t depth,
                                         std::string& reply) override {
    const auto* user = dynamic_cast<const UserEntry*>(caller.user_entry);
    // Held while the call is noted, since several workers may arrive at once.
    const std::lock_guard<std::mutex> lock(mutex);
    calls.push_back({std::u16string(name), std::string(body), user != nullptr ? user->key() : -1, role});
    // A set is enough, because the test only asks whether any call came from an unexpected depth.
    depths.insert(depth);
    reply = answer;
    return result;
  }
  std::mutex mutex;
  std::vector<RecordedCall> calls;
  std::set<uint8_t> depths;
  ServiceCallResult result = ServiceCallResult::kDone;
  std::string answer;
};

// Adds the fixed start and end tags, so that the cases spell out just the part that varies.
std::string Envelope(const std::string& body) {
  return "<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:act=\"http://vantorel.org/actions/inner\">\n" +
         body + "</env:Envelope>";
}

class RunActionNodes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.Connect(params_, u"vantorel"));
    caller_ = users_->FindByKey(test_support::kPlainUser);
  }
  // prgetnode answers these rows (action, pass list, user, role).
  void Rows(std::vector<std::vector<std::optional<std::u16string>>> rows, SQLRETURN code = SQL_SUCCESS) {
    // The column count is given explicitly, so that an answer without rows still has the shape of
    // a node row.
    FakeResponse response{.code = code, .sets = {FakeResultSet{.columns = 4, .rows = std::move(rows)}}};
    if (code != SQL_SUCCESS) response.diagnostics = {{u"42000", 1, u"prgetnode failed"}};
    // The answer is stored both under the plain text and under the execution key, and each call of
    // Rows replaces the previous one in both places.
    driver_.responses[kNodeCall] = response;
    driver_.executions[FakeOdbcDriver::ExecutionKey(kNodeCall, {})] = response;
  }
  // Waits (bounded) until every started worker has ended.
  bool AllReaped() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Reap returns true once no worker is left; a false result after 60 seconds makes the calling
    // assertion fail.
    while (!workers_.Reap()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  FakeOdbcDriver driver_;
  DbConnectParams params_{0, u"mssql"};
  // Uses the driver's environment, so driver_ has to stay declared above it.
  Database db_{driver_.environment()};
  std::unique_ptr<UserTable> users_ = test_support::ActionUsers();
  UserEntry* caller_ = nullptr;
  test_support::TableRunActionUsers binder_{*users_};
  RecordingServices services_;
  // Declared last and therefore destroyed first, while the services, the binder and the users that
  // workers rely on still exist.
  RunActionWorkers workers_;
};

TEST_F(RunActionNodes, EachNodeRowDecidesWhetherAndHowAWorkerRuns) {
  const std::string both_listed = Envelope(
      "\t<env:Header/>\n\t<env:Body>\n\t\t<act:run-action name=\"notify\">\n\t\t\t<act:pdk-list>\n"
      "\t\t\t\t<act:item type=\"invoice\" vtype=\"\" pdk=\"12\"/>\n"
      "\t\t\t\t<act:item type=\"invoice\" vtype=\"\" pdk=\"13\"/>\n"
      "\t\t\t</act:pdk-list>\n\t\t</act:run-action>\n\t</env:Body>\n");
  const std::string unlisted =
      Envelope("\t<env:Body>\n\t\t<act:run-action name=\"notify\">\n\t\t</act:run-action>\n\t</env:Body>\n");
  using Row = std::vector<std::optional<std::u16string>>;
  struct Case {
    const char* name;
    std::vector<Row> rows;
    // Tells whether the nodes could be read, not whether a worker ran: an ambiguous node and an
    // unknown user still expect true.
    bool read;
    std::vector<RecordedCall> calls;
    std::vector<test_support::LoggedLine> logged;
  };
  // Columns three and four pick the identity. Both NULL gives the caller in role 2, user 4 with
  // role 7 gives role 7, and user 4 with a NULL role gives that user's own default, 3. A missing
  // name ends quietly, whereas two rows log 1000148 and an unbound user 1000149, each with the
  // node key 30.
  const Case cases[] = {
      {"the caller in the user's default role, both documents listed",
       {{u"notify", u"1", std::nullopt, std::nullopt}},
       true,
       {{u"notify", both_listed, test_support::kPlainUser, 2}},
       {}},
      {"the node's user in the node's role, no list",
       {{u"notify", u"0", u"4", u"7"}},
       true,
       {{u"notify", unlisted, test_support::kAdminOfRole3, 7}},
       {}},
      {"the node's user in that user's default role",
       {{u"notify", u"0", u"4", std::nullopt}},
       true,
       {{u"notify", unlisted, test_support::kAdminOfRole3, 3}},
       {}},
      {"an empty name starts and logs nothing", {{u"", u"1", std::nullopt, std::nullopt}}, true, {}, {}},
      {"a NULL name starts and logs nothing", {{std::nullopt, u"1", std::nullopt, std::nullopt}}, true, {}, {}},
      {"no row starts and logs nothing", {}, true, {}, {}},
      {"two rows are ambiguous",
       {{u"notify", u"1", std::nullopt, std::nullopt}, {u"other", u"1", std::nullopt, std::nullopt}},
       true,
       {},
       {{1000148, "30"}}},
      {"an unknown user is not bound", {{u"notify", u"1", u"99", std::nullopt}}, true, {}, {{1000149, "30"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rows(c.rows);
    // The workers of the previous case have been reaped by now, so nothing can still be adding to
    // the list.
    services_.calls.clear();
    test_support::CapturedLog log;
    RunActionDocuments documents{{30, {{u"invoice", 12}, {u"invoice", 13}}}};
    // Saved by a request nested 3 deep: each worker's call is made from
    // that depth.
    EXPECT_EQ(RunActionForDocuments({workers_, &services_, binder_, 3}, documents, db_, caller_, log), c.read);
    EXPECT_TRUE(documents.empty());
    // The calls and the log are complete only after this, and `log` must not go out of scope while
    // a worker could still write to it.
    ASSERT_TRUE(AllReaped());
    EXPECT_EQ(services_.calls, c.calls);
    EXPECT_EQ(log.lines(), c.logged);
  }
  // Checked once after all cases: a single call from another depth would add a second element.
  EXPECT_EQ(services_.depths, std::set<uint8_t>{3});
  // Every hold the workers took on their users is gone.
  for (const int64_t key : {test_support::kPlainUser, test_support::kAdminOfRole3}) {
    // A user still held by a worker could not be deleted, so this would expose a hold that was not
    // released.
    EXPECT_TRUE(users_->FindByKey(key)->CanDelete());
  }
}

TEST_F(RunActionNodes, AFailingCallLogsItsReplyAndAMissingServiceFails) {
  // The pass list is 0, as the documents play no part in how a failure is logged.
  Rows({{u"notify", u"0", std::nullopt, std::nullopt}});
  services_.result = ServiceCallResult::kFailed;
  services_.answer = "<fault>no such action</fault>";
  const struct {
    const char* name;
    ServiceCallExecutor* services;
    std::string logged;
  } cases[] = {{"the service's failure", &services_, "<fault>no such action</fault>"},
               {"no services yet", nullptr, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::CapturedLog log;
    RunActionDocuments documents{{30, {{u"invoice", 12}}}};
    // True even though the action fails, because the nodes were read; the failure itself shows
    // only in the log.
    EXPECT_TRUE(RunActionForDocuments({workers_, c.services, binder_}, documents, db_, caller_, log));
    ASSERT_TRUE(AllReaped());
    // Both failures use the same id. The text is the service's reply, so without a service there
    // is none and it stays empty.
    EXPECT_EQ(log.lines(), (std::vector<test_support::LoggedLine>{{1000145, c.logged}}));
  }
}

TEST_F(RunActionNodes, ANodeThatCannotBeReadEndsTheRunWithAnEmptyMap) {
  Rows({}, SQL_ERROR);
  test_support::CapturedLog log;
  RunActionDocuments documents{{30, {{u"invoice", 12}}}};
  EXPECT_FALSE(RunActionForDocuments({workers_, &services_, binder_}, documents, db_, caller_, log));
  // The documents are dropped on failure too, so the same map cannot start them a second time.
  EXPECT_TRUE(documents.empty());
  EXPECT_EQ(log.Texts(1000146), std::vector<std::string>{"30"});
  EXPECT_TRUE(services_.calls.empty());
  // The failed read must end the run before any worker is started.
  EXPECT_EQ(workers_.count(), 0U);
  // The connection serves the next statement.
  EXPECT_TRUE(db_.ExecDirect(&log, u"SELECT 1"));
}

TEST_F(RunActionNodes, ANameTooLongSkipsOnlyItsOwnNode) {
  using Row = std::vector<std::optional<std::u16string>>;
  // Exactly at the limit, which is counted in UTF-16 units; the next name is one unit over it.
  const std::u16string longest(kRunActionNameUnits, u'a');
  const std::u16string too_long(kRunActionNameUnits + 1, u'a');
  struct Case {
    const char* name;
    std::u16string first_action;  // the node read first; the other names "notify"
    // A single node that cannot be read turns the result to false, although the other node's
    // worker still runs.
    bool read;
    std::vector<std::u16string> called;
    size_t unread;  // 1000146, with the key of the node read first
  };
  const Case cases[] = {
      {"the longest name runs", longest, true, {longest, u"notify"}, 0},
      {"one unit more skips that node alone", too_long, false, {u"notify"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto set = [](std::u16string action) {
      return std::vector<FakeResultSet>{
          FakeResultSet{.columns = 4, .rows = {Row{std::move(action), u"0", std::nullopt, std::nullopt}}}};
    };
    // The first run of the call gets the name under test and the second gets "notify", whichever
    // nodes they belong to.
    FakeResponse response{.sets_by_run = {set(c.first_action), set(u"notify")}};
    // Forgets the runs of the previous case, so that the next call counts as the first again and
    // gets the first set.
    driver_.runs.clear();
    driver_.responses[kNodeCall] = response;
    driver_.executions[FakeOdbcDriver::ExecutionKey(kNodeCall, {})] = response;
    services_.calls.clear();
    test_support::CapturedLog log;
    // Two nodes are needed to show that the one read after the skipped name is still served.
    RunActionDocuments documents{{30, {{u"invoice", 12}}}, {40, {{u"invoice", 13}}}};
    EXPECT_EQ(RunActionForDocuments({workers_, &services_, binder_}, documents, db_, caller_, log), c.read);
    EXPECT_TRUE(documents.empty());
    ASSERT_TRUE(AllReaped());
    std::vector<std::u16string> called;
    for (const RecordedCall& call : services_.calls) called.push_back(call.action);
    // Workers may call in any order; sorted, the name made of a's comes before "notify", as the
    // cases list them.
    std::sort(called.begin(), called.end());
    EXPECT_EQ(called, c.called);
    const std::vector<std::string> unread = log.Texts(1000146);
    ASSERT_EQ(unread.size(), c.unread);
    if (!unread.empty()) {
      // The test does not fix which node is read first, so either key may be the one reported.
      EXPECT_TRUE(unread[0] == "30" || unread[0] == "40") << unread[0];
    }
    // Nothing but the skipped node may be logged: one line for the name that is too long, none for
    // the longest allowed.
    EXPECT_EQ(log.lines().size(), c.unread);
    // The connection serves the next statement.
    EXPECT_TRUE(db_.ExecDirect(&log, u"SELECT 1"));
  }
}

TEST_F(RunActionNodes, ANodeWithoutAUserForACallerlessRequestIsNotBound) {
  Rows({{u"notify", u"1", std::nullopt, std::nullopt}});
  test_support::CapturedLog log;
  RunActionDocuments documents{{30, {{u"invoice", 12}}}};
  // The node names no user and the null caller offers none to fall back on. The node itself was
  // read, so the result stays true, and only the report under 1000149 tells that no worker was
  // started.
  EXPECT_TRUE(RunActionForDocuments({workers_, &services_, binder_}, documents, db_, nullptr, log));
  EXPECT_EQ(log.Texts(1000149), std::vector<std::string>{"30"});
  EXPECT_EQ(workers_.count(), 0U);
}

}  // namespace
}  // namespace vantorel

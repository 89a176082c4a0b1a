// Sending and confirming messages on SQL Server through the scripted driver:
// the call texts, the text's SQL type after unicodedb, the bound lengths,
// and a call the watchdog ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "scripted_database_test.h"
#include "user_fakes.h"
#include "users/message_cache.h"

namespace vantorel {
namespace {

using test_support::FakeBoundParameter;
using test_support::FakeResponse;

// The marker before the equals sign is parameter 1, the returned status, so the eight arguments
// are parameters 2 to 9. In the confirming call the two arguments are 2 and 3.
constexpr char16_t kAddCall[] = u"{? = call praddmsg(?,?,?,?,?,?,?,?)}";
constexpr char16_t kConfirmCall[] = u"{? = call prconfirmmsg(?,?)}";

// Starts the context's last message id at 40, so an id above 40 shows that it was drawn from the
// context.
class ScriptedMessages : public test_support::ScriptedDatabaseTest {
 protected:
  ScriptedMessages() {
    context_.log = &log_;
    context_.last_message_id = 40;
  }

  // The parameter bound last under `number`.
  FakeBoundParameter Bound(SQLUSMALLINT number) {
    // The list grows with each call, so the search runs from its end: after two sends, number 7 is
    // there twice and the later one counts. An unknown number yields a default parameter instead
    // of reading past the list.
    const std::lock_guard<std::mutex> lock(driver_.mutex);
    const auto at = std::find_if(driver_.bound_parameters.rbegin(), driver_.bound_parameters.rend(),
                                 [&](const FakeBoundParameter& p) { return p.number == number; });
    return at == driver_.bound_parameters.rend() ? FakeBoundParameter{} : *at;
  }

  size_t Runs(const std::u16string& text) {
    return static_cast<size_t>(std::count(driver_.executed.begin(), driver_.executed.end(), text));
  }

  // The context must be declared before the cache, which is built with a reference to it and
  // destroyed first.
  test_support::FakeUserContext context_;
  MessageCache messages_{7, context_};
};

TEST_F(ScriptedMessages, TextIsBoundNarrowOrNationalAfterUnicodedb) {
  struct Case {
    bool unicode;
    SQLSMALLINT sql_type;
  };
  for (const Case& c : {Case{false, SQL_VARCHAR}, Case{true, SQL_WVARCHAR}}) {
    SCOPED_TRACE(c.unicode);
    context_.unicode = c.unicode;
    // Clearing the list makes the expected count 1 in each round. The messages are not cleared,
    // hence the 2 after the loop.
    driver_.executed.clear();
    const int64_t id = AddUserMessage(messages_, db_, 3, u"hi", 9, true, std::vector<uint8_t>{0x00, 0xAB}, nullptr);
    EXPECT_GT(id, 40);
    EXPECT_EQ(Runs(kAddCall), 1U);
    // The status is parameter 1, the text 7, the data 8, avoidjoin 9.
    EXPECT_EQ(Bound(1).direction, SQL_PARAM_OUTPUT);
    EXPECT_EQ(Bound(6).sql_type, SQL_TYPE_TIMESTAMP);
    EXPECT_EQ(Bound(7).c_type, SQL_C_WCHAR);
    EXPECT_EQ(Bound(7).sql_type, c.sql_type);
    EXPECT_EQ(Bound(8).sql_type, SQL_VARBINARY);
    EXPECT_EQ(Bound(9).c_type, SQL_C_BIT);
  }
  EXPECT_EQ(messages_.MessageCount(), 2U);
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(ScriptedMessages, ConfirmCallsItsRoutineAndDropsTheMessage) {
  // The send starts with an empty holder and gets its connection from the context, which has to be
  // given one here.
  context_.connection =
      std::make_unique<ServerDatabase>(params_, u"vantorel", nullptr, nullptr, 0, nullptr, 0, driver_.environment());
  std::unique_ptr<ServerDatabase> holder;
  const int64_t id = messages_.SendUserMessage(holder, 3, std::nullopt, 1, false, std::nullopt, log_);
  ASSERT_NE(id, 0);
  EXPECT_EQ(context_.opens, 1);
  ASSERT_TRUE(messages_.Confirm(id, holder, nullptr));
  EXPECT_EQ(Runs(kConfirmCall), 1U);
  // Parameter 3 is the second argument of the confirming call, the delivery time.
  EXPECT_EQ(Bound(3).sql_type, SQL_TYPE_TIMESTAMP);
  EXPECT_EQ(messages_.MessageCount(), 0U);
  EXPECT_TRUE(messages_.Confirm(id, holder, nullptr)) << "no longer queued: nothing to do";
  // The count is still 1, so the repeated confirmation returned true without calling the routine.
  EXPECT_EQ(Runs(kConfirmCall), 1U);
}

TEST_F(ScriptedMessages, NonZeroStatusIsAFailure) {
  // The driver reports no error for this call. Only the status it returns, 547 instead of 0, marks
  // the failure, and the message must then not be queued.
  driver_.responses[kAddCall] = FakeResponse{.outputs = {{547}}};
  EXPECT_EQ(AddUserMessage(messages_, db_, 3, u"x", 1, false, std::nullopt, nullptr), 0);
  EXPECT_EQ(messages_.MessageCount(), 0U);
  EXPECT_EQ(log_.Texts(kMsgMessageNotStored).size(), 1U);
}

TEST_F(ScriptedMessages, CallEndedByTheWatchdogIsAStatementError) {
  ASSERT_TRUE(db_.SetTimeout(&log_, 1));
  // This reply ends only when the statement is cancelled, so the timeout has to be set before the
  // send; without it the call would not return.
  driver_.responses[kAddCall] = FakeResponse{.blocks_until_cancel = true};
  EXPECT_EQ(AddUserMessage(messages_, db_, 3, u"x", 1, false, std::nullopt, nullptr), 0);
  EXPECT_EQ(messages_.MessageCount(), 0U);
  const auto lines = log_.lines();
  ASSERT_GE(lines.size(), 2U);
  EXPECT_EQ(lines.front().id, kMsgStatementError);
  EXPECT_EQ(lines.back().id, kMsgMessageNotStored);
}

}  // namespace
}  // namespace vantorel

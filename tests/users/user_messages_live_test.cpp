// Sending and confirming internal messages on the live server: what is
// stored for each kind of message and what is refused, confirmations that
// succeed and fail, and a connection that goes away.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "live_messages.h"

namespace vantorel {
namespace {

using test_support::LiveMessages;

// Widens the digits one by one, which is enough because to_string yields only ASCII. The result is
// spliced into the SQL conditions below.
std::u16string Number(int64_t value) {
  const std::string text = std::to_string(value);
  return {text.begin(), text.end()};
}

// Sends each combination of text and data in turn to the same user, and compares the stored row, a
// fresh load and the queued message with what was sent.
TEST_F(LiveMessages, AddingStoresWhatFitsAndRefusesTheRest) {
  struct Case {
    const char* name;
    std::optional<std::u16string> text;
    std::optional<std::vector<uint8_t>> data;
    bool accepted;
  };
  // The text limit counts UTF-16 units: U+017E is one unit but two bytes in UTF-8, so a limit
  // counted in bytes would refuse the first case.
  const Case cases[] = {
      {"text at the limit", std::u16string(kMessageTextMaximum, u'\u017e'), std::nullopt, true},
      {"text one above", std::u16string(kMessageTextMaximum + 1, u'x'), std::nullopt, false},
      {"data at the limit", std::nullopt, std::vector<uint8_t>(kMessageDataMaximum, 0xAB), true},
      {"data one above", u"x", std::vector<uint8_t>(kMessageDataMaximum + 1, 1), false},
      {"no text", std::nullopt, std::vector<uint8_t>{0x00, 0x01}, true},
      {"no data", u"<a href=\"x\">&amp;'</a>", std::nullopt, true},
      {"neither", std::nullopt, std::nullopt, true},
      {"empty text", u"", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The argument is the condition of the count, so "true" counts every row and shows that a
    // refusal adds none.
    const long before = Count(u"true");
    const int64_t id = AddUserMessage(*anna_, db_, 6, c.text, 42, true, c.data, &log_);
    if (!c.accepted) {
      EXPECT_EQ(id, 0);
      EXPECT_EQ(Count(u"true"), before);
      EXPECT_FALSE(anna_->Find(id));
      continue;
    }
    ASSERT_NE(id, 0) << Joined(log_);
    const std::u16string row = u"id = " + Number(id);
    EXPECT_EQ(Count(row + u" AND sender = 6 AND recipient = 5 AND type = 42 AND avoidjoin AND delivered IS NULL"
                          u" AND submit = '2026-01-02 03:04:05.006'"),
              1);
    // The test is whether a text is present, not whether it has characters: an empty text must be
    // stored with length 0, and only a missing one as NULL.
    EXPECT_EQ(Count(row + (c.text ? u" AND length(msg) = " + Number(static_cast<int64_t>(c.text->size()))
                                  : std::u16string(u" AND msg IS NULL"))),
              1);
    EXPECT_EQ(Count(row + (c.data ? u" AND length(data) = " + Number(static_cast<int64_t>(c.data->size()))
                                  : std::u16string(u" AND data IS NULL"))),
              1);
    // Read back as a load reads it: the same text and data, queued as sent.
    MessageCache loaded(5, context_);
    ASSERT_TRUE(loaded.Load(&db_)) << Joined(log_);
    const std::optional<UserMessage> stored = loaded.Find(id);
    const std::optional<UserMessage> queued = anna_->Find(id);
    ASSERT_TRUE(stored);
    ASSERT_TRUE(queued);
    EXPECT_EQ(stored->text, c.text);
    EXPECT_EQ(stored->data, c.data);
    EXPECT_EQ(queued->text, c.text);
    EXPECT_EQ(queued->data, c.data);
    // The fraction is in nanoseconds, so the clock's 6 milliseconds read as 6000000.
    EXPECT_EQ(queued->submitted.fraction, 6000000U);
  }
  // The log gathers over all cases; the two entries come from the text and the data that are one
  // above their limits. A refusal for size is not also reported as a failed store.
  EXPECT_EQ(LogTexts(kMsgMessageTooLong).size(), 2U);
  EXPECT_TRUE(LogTexts(kMsgMessageNotStored).empty());
}

// Confirms one message with success, then makes the server refuse the update and checks that the
// other is neither lost nor held back.
TEST_F(LiveMessages, ConfirmingMarksDeliveredAndAFailureMakesTheMessageNewAgain) {
  context_.connection = Connection();
  std::unique_ptr<ServerDatabase> holder;
  const int64_t first = anna_->SendUserMessage(holder, 6, u"one", 1, false, std::nullopt, log_);
  const int64_t second = anna_->SendUserMessage(holder, 6, u"two", 1, false, std::nullopt, log_);
  ASSERT_NE(first, 0) << Joined(log_);
  ASSERT_NE(second, 0) << Joined(log_);
  EXPECT_EQ(context_.opens, 2) << "the second send reuses the connection";

  // The clock moves on by 60000 ms, so the delivery time is 03:05:05.006, one minute after the
  // submit time.
  context_.fixed_now_ms = test_support::kMessageClockMs + 60000;
  ASSERT_TRUE(anna_->Confirm(first, holder, &log_)) << Joined(log_);
  EXPECT_EQ(Count(u"id = " + Number(first) + u" AND delivered = '2026-01-02 03:05:05.006'"), 1);
  EXPECT_FALSE(anna_->Find(first));
  // A message that is not queued counts as confirmed, so a caller may repeat a confirmation
  // without getting an error.
  EXPECT_TRUE(anna_->Confirm(first, holder, &log_)) << "no longer queued";
  EXPECT_TRUE(anna_->Confirm(999999, holder, &log_)) << "never queued";

  SpoilSchema();
  Sql(u"CREATE FUNCTION refuse_delivery() RETURNS trigger LANGUAGE plpgsql AS "
      u"$$BEGIN RAISE EXCEPTION 'delivery refused'; END$$");
  // The trigger fires on updates alone: the confirmation fails, while the counting queries still
  // work.
  Sql(u"CREATE TRIGGER refuse BEFORE UPDATE ON messages FOR EACH ROW EXECUTE FUNCTION refuse_delivery()");
  NSquemot::Buffer out;
  // This first collection puts the message on hold. Without it the message would still be new, and
  // the check after the failed confirmation would prove nothing.
  ASSERT_EQ(WriteUserMessages(*anna_, out, false, nullptr, 0), 1U);
  EXPECT_FALSE(anna_->Confirm(second, holder, &log_));
  EXPECT_EQ(LogTexts(kMsgConfirmationNotStored), std::vector<std::string>{std::to_string(second)});
  EXPECT_TRUE(log_.Contains("delivery refused")) << Joined(log_);
  EXPECT_EQ(Count(u"id = " + Number(second) + u" AND delivered IS NULL"), 1);
  NSquemot::Buffer again;
  // The clock has not moved since the first collection, so the hold cannot have run out; only the
  // failed confirmation can have lifted it.
  ASSERT_EQ(WriteUserMessages(*anna_, again, false, nullptr, 0), 1U) << "handed out again at once";
  std::string text;
  EXPECT_NE(again.MoveToStdString(text).find("already=\"false\""), std::string::npos) << text;
}

TEST_F(LiveMessages, TerminatedConnectionStoresNothingAndIsThenRefused) {
  std::unique_ptr<ServerDatabase> connection = Connection();
  // Statements go out directly: psqlODBC keeps the result of a statement it
  // was preparing when the server ended the session (a leak inside the
  // driver, which the leak checker would report).
  connection->SetStatementCacheCapacity(0);
  // The process id must be asked for on the connection that is to be ended; the ending itself is
  // then done from the other session, db_.
  const long pid = QueryInt(*connection, u"SELECT pg_backend_pid()");
  ASSERT_GT(pid, 0);
  // The server function returns a boolean, and the cast turns its true into the 1 that QueryInt
  // can read.
  ASSERT_EQ(QueryInt(db_, (u"SELECT pg_terminate_backend(" + Number(pid) + u")::integer").c_str()), 1);

  EXPECT_EQ(AddUserMessage(*anna_, *connection, 6, u"lost", 1, false, std::nullopt, &log_), 0);
  std::vector<test_support::LoggedLine> lines = log_.lines();
  // Only the first and the last line are fixed: the statement's error comes first and the failed
  // store closes the report. The driver may add lines in between.
  ASSERT_GE(lines.size(), 2U);
  EXPECT_EQ(lines.front().id, kMsgStatementError) << Joined(log_);
  EXPECT_EQ(lines.back().id, kMsgMessageNotStored);
  EXPECT_EQ(anna_->MessageCount(), 0U);
  EXPECT_EQ(Count(u"true"), 0);

  // A fresh log allows an exact comparison. The loss is known by now, so the second attempt
  // reports the lost connection and no statement error.
  test_support::CapturedLog next;
  EXPECT_EQ(AddUserMessage(*anna_, *connection, 6, u"next", 1, false, std::nullopt, &next), 0);
  EXPECT_EQ(next.lines(),
            (std::vector<test_support::LoggedLine>{{kMsgConnectionLost, ""}, {kMsgMessageNotStored, ""}}));
  EXPECT_EQ(anna_->MessageCount(), 0U);
}

}  // namespace
}  // namespace vantorel

// Collecting queued messages: the elements under a fixed clock, the hold
// time of those asked for as new, and the refusal of oversized messages
// before any database call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "captured_log.h"
#include "database/database.h"
#include "foundation/buffer/buffer.h"
#include "user_fakes.h"
#include "users/message_cache.h"

namespace vantorel {
namespace {

// 2026-01-02 03:04:05.006 UTC.
constexpr int64_t kNowMs = 1767323045006;
constexpr int64_t kMinuteMs = 60000;

// The fraction of 7000000 nanoseconds is written as 007, the type is the largest 64-bit value,
// which a signed conversion would turn negative, and even ids avoid the join.
UserMessage Message(int64_t id, std::optional<std::u16string> text, std::optional<std::vector<uint8_t>> data) {
  UserMessage message;
  message.id = id;
  message.sender = 3;
  message.submitted = {2025, 12, 31, 23, 5, 9, 7000000};
  message.type = 18446744073709551615ULL;
  message.avoid_join = id % 2 == 0;
  message.text = std::move(text);
  message.data = std::move(data);
  return message;
}

class CollectedMessages : public ::testing::Test {
 protected:
  CollectedMessages() {
    context_.fixed_now_ms = kNowMs;
    context_.log = &log_;
  }

  // Checks the number of messages written as well as returning their text, so each caller states
  // how many it expects.
  std::string Collect(bool all, uint64_t expected_count) {
    NSquemot::Buffer out;
    EXPECT_EQ(WriteUserMessages(messages_, out, all, nullptr, 0), expected_count);
    std::string text;
    return out.MoveToStdString(text);
  }

  // The log and the context come before the cache, because members are built in this order and the
  // cache refers to the context.
  test_support::CapturedLog log_;
  test_support::FakeUserContext context_;
  MessageCache messages_{7, context_};
};

TEST_F(CollectedMessages, ElementsInTheirAttributeOrderAndFormats) {
  // The messages go in as 12, 5, 9, 10 and must come out as 5, 9, 10, 12. Putting 9 before 10
  // shows that ids are ordered as numbers, not as text.
  messages_.Put(Message(12, u"a<b & \"c\" \u010d", std::vector<uint8_t>{0x00, 0xAB}));
  messages_.Put(Message(5, std::nullopt, std::nullopt));
  messages_.Put(Message(9, u"plain", std::nullopt));
  messages_.Put(Message(10, std::nullopt, std::vector<uint8_t>{0x7F}));
  const std::string head =
      R"( from="3" submited_dt="2025-12-31" submited_tm="23:05:09:007" type="18446744073709551615")";
  // Data is written as hex inside the element, with its size in bytes as an attribute; without
  // data the element closes itself. U+010D appears as the UTF-8 bytes C4 8D, which need an
  // ordinary literal because raw strings take no escapes.
  EXPECT_EQ(Collect(true, 4),
            "<message id=\"5\"" + head + R"( avoid-join="false" already="false"/>)" +  //
                "<message id=\"9\"" + head + R"( avoid-join="false" already="false" msg="plain"/>)" +
                "<message id=\"10\"" + head + R"( avoid-join="true" already="false" size="1">7F</message>)" +
                "<message id=\"12\"" + head + R"( avoid-join="true" already="false" msg="a&lt;b &amp; &quot;c&quot; )" +
                "\xC4\x8D" + R"(" size="2">00AB</message>)");
}

TEST_F(CollectedMessages, NewOnesAreHeldForHalfAnHour) {
  messages_.Put(Message(1, u"x", std::nullopt));
  EXPECT_NE(Collect(false, 1).find("already=\"false\""), std::string::npos);
  EXPECT_EQ(Collect(false, 0), "") << "held back";
  // The hold is 30 * 60000 = 1800000 ms, counted from the first collection. One millisecond before
  // its end nothing is given out, and at exactly its end the message is. The empty collections in
  // between do not prolong it.
  context_.fixed_now_ms = kNowMs + 30 * kMinuteMs - 1;
  EXPECT_EQ(Collect(false, 0), "");
  context_.fixed_now_ms = kNowMs + 30 * kMinuteMs;
  EXPECT_NE(Collect(false, 1).find("already=\"true\""), std::string::npos) << "the hold ends";
}

TEST_F(CollectedMessages, AllHandsOutHeldOnesAgain) {
  messages_.Put(Message(1, u"x", std::nullopt));
  messages_.Put(Message(2, u"y", std::nullopt));
  EXPECT_EQ(Collect(false, 2).find("already=\"true\""), std::string::npos);
  // Asking for all passes over the hold, which has only just begun as the clock stands still. Both
  // messages are now marked as already handed out.
  const std::string again = Collect(true, 2);
  EXPECT_EQ(again.find("already=\"false\""), std::string::npos) << again;
  EXPECT_EQ(messages_.MessageCount(), 2U) << "only a confirmation takes one out";
}

TEST_F(CollectedMessages, OversizedMessagesAreRefusedBeforeAnyCall) {
  // No connection: any call would fail and log more than the refusal.
  Database unconnected;
  struct Case {
    const char* name;
    size_t text_units;  // 0: no text
    size_t data_bytes;  // 0: no data
  };
  // Each case is one above its own limit with the other part missing, so each limit is tested by
  // itself.
  for (const Case& c : {Case{"text", kMessageTextMaximum + 1, 0}, Case{"data", 0, kMessageDataMaximum + 1}}) {
    SCOPED_TRACE(c.name);
    std::optional<std::u16string> text;
    if (c.text_units != 0) text = std::u16string(c.text_units, u'x');
    std::optional<std::vector<uint8_t>> data;
    if (c.data_bytes != 0) data = std::vector<uint8_t>(c.data_bytes, 1);
    EXPECT_EQ(AddUserMessage(messages_, unconnected, 3, text, 1, false, data, nullptr), 0);
  }
  const auto lines = log_.lines();
  ASSERT_EQ(lines.size(), 2U);
  // The refused text is logged in full. A message without text, refused for its data, is logged
  // with an empty string.
  EXPECT_EQ(lines[0], (test_support::LoggedLine{kMsgMessageTooLong, std::string(kMessageTextMaximum + 1, 'x')}));
  EXPECT_EQ(lines[1], (test_support::LoggedLine{kMsgMessageTooLong, ""}));
  EXPECT_EQ(messages_.MessageCount(), 0U);
  // The size is checked before an id is drawn, so a refusal leaves no gap in the ids.
  EXPECT_EQ(context_.last_message_id, 0) << "no id taken";
}

}  // namespace
}  // namespace vantorel

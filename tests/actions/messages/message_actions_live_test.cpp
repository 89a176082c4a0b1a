// send-message, get-messages and confirm-message on the live canonical
// installation: what is stored and delivered, and the refusals.
#include <gtest/gtest.h>

#include <string>

#include "support/canonical_action_users.h"

namespace vantorel {
namespace {

using test_support::ActionAnswer;
using test_support::kAnna;
using test_support::kBob;
using test_support::kPowerUser;

// Adds the expected reply of a successful send; the recipient is fixed to user 5, so it fits only
// messages to Anna.
class MessageActions : public test_support::CanonicalActionUsers {
 protected:
  std::string Sent(int64_t id, const char* recipient) {
    return "<send-message type=\"ok\" id=\"" + std::to_string(id) + "\" to=\"5\" recipient=\"" + recipient + "\"/>";
  }
};

// Follows three messages from Bob to Anna through sending, listing and confirming. The ids
// collected while sending are needed by all later expectations.
TEST_F(MessageActions, SentMessagesAreListedAndConfirmed) {
  if (IsSkipped()) return;
  struct Send {
    const char* name;
    std::string request;
    const char* recipient;
    const char* stored;  // condition on the message's row
  };
  // Type 18446744073709551615 is the highest unsigned 64-bit value and is stored as -1, the same
  // bits read as signed. The data attribute is stored as its UTF-8 bytes: ž is C5 BE and x is 78.
  // Element text is read as hexadecimal digits with the spaces around it skipped, here six digits
  // for size 3. An absent msg is stored as null, an empty one as ''.
  const Send sends[] = {
      {"text with markup",
       "<send-message to=\"5\" type=\"18446744073709551615\" msg='a\"&lt;&amp;' avoid-join=\"true\"/>", "offline",
       "msg = 'a\"<&' AND data IS NULL AND avoidjoin AND type = -1"},
      {"data as text", "<send-message to=\"5\" data=\"žx\"/>", "offline",
       "msg IS NULL AND data = '\\xc5be78'::bytea AND NOT avoidjoin AND type = 0"},
      {"data in hexadecimal digits", "<send-message to=\"5\" type=\"2\" size=\"3\" msg=\"\"> 0aFf10 </send-message>",
       "online", "msg = '' AND data = '\\x0aff10'::bytea AND type = 2"},
  };
  std::vector<int64_t> ids;
  for (const Send& send : sends) {
    SCOPED_TRACE(send.name);
    // Set just before the third send, which is why only that one is answered "online".
    if (std::string(send.recipient) == "online") web_.live_user = kAnna;
    const ActionAnswer answer = RunAs(kBob, "<r>" + send.request + "</r>");
    // Taken right after the send, while the newest message is still this one.
    ids.push_back(LastMessageId());
    EXPECT_EQ(answer.reply, Sent(ids.back(), send.recipient));
    EXPECT_TRUE(answer.result);
    EXPECT_EQ(Count(u"id = " + NSquemot::ToUtf16(std::to_string(ids.back())) +
                    u" AND sender = 6 AND recipient = 5 AND delivered IS NULL AND " + NSquemot::ToUtf16(send.stored)),
              1);
  }
  // There is one notification for each message, also for the two sent while the recipient was
  // offline.
  EXPECT_EQ(web_.Events(), (std::vector<std::string>{"notify 5 0", "notify 5 0", "notify 5 0"}));

  // The type stored as -1 comes back as the unsigned number that was sent.
  const std::string first =
      test_support::DeliveredFromBob(ids[0], "18446744073709551615", "true", "false") + " msg=\"a&quot;&lt;&amp;\"/>";
  // Data comes back as uppercase digits whichever way it was sent. This message has no msg
  // attribute, while the third keeps its empty one.
  const std::string second =
      test_support::DeliveredFromBob(ids[1], "0", "false", "false") + " size=\"3\">C5BE78</message>";
  const std::string third =
      test_support::DeliveredFromBob(ids[2], "2", "false", "false") + " msg=\"\" size=\"3\">0AFF10</message>";
  const auto again = [](std::string text) {
    // The 15 characters replaced are already="false" with its quotes. The text is taken by value,
    // so the original expectation stays usable.
    return text.replace(text.find("already=\"false\""), 15, "already=\"true\"");
  };
  struct Read {
    int64_t caller;
    std::string request;
    std::string reply;
  };
  // The order matters. The first listing turns the messages from new to already collected, so
  // asking for new ones then gives none and asking for collected ones gives all three. Confirming
  // takes the second out of later listings, and confirming an unknown id is answered ok as well.
  // Bob, to whom nothing was sent, and a user without a queue get an empty list.
  const Read reads[] = {
      {kAnna, "<get-messages/>", "<messages>" + first + second + third + "</messages>"},
      {kAnna, "<get-messages already=\"false\"/>", "<messages></messages>"},
      {kAnna, "<get-messages already=\"true\"/>",
       "<messages>" + again(first) + again(second) + again(third) + "</messages>"},
      {kAnna, "<confirm-message id=\"" + std::to_string(ids[1]) + "\"/>",
       "<confirm-message type=\"ok\" id=\"" + std::to_string(ids[1]) + "\"/>"},
      {kAnna, "<confirm-message id=\"999999\"/>", "<confirm-message type=\"ok\" id=\"999999\"/>"},
      {kAnna, "<get-messages/>", "<messages>" + again(first) + again(third) + "</messages>"},
      {kBob, "<get-messages wait=\"5\"/>", "<messages></messages>"},
      {kPowerUser, "<get-messages/>", "<messages></messages>"},
  };
  for (const Read& read : reads) {
    SCOPED_TRACE(read.request);
    const ActionAnswer answer = RunAs(read.caller, "<r>" + read.request + "</r>");
    EXPECT_EQ(answer.reply, read.reply);
    EXPECT_TRUE(answer.result);
  }
  // Listing does not set the delivered time; only the confirmed message has one.
  EXPECT_EQ(Count(u"delivered IS NOT NULL"), 1);
  EXPECT_EQ(Count(u"delivered IS NOT NULL AND id = " + NSquemot::ToUtf16(std::to_string(ids[1]))), 1);
}

// Refused sends and confirmations must fail the request and leave neither a row nor a notification
// behind.
TEST_F(MessageActions, RefusalsAndFailures) {
  if (IsSkipped()) return;
  // Starts with the quote that closes the to attribute, so a case supplies the opening and the
  // echoed recipient.
  const std::string unreadable = "\" detail=\"ID zpravy se nepodarilo rozpoznat\"/>";
  const std::string no_queue = "\" detail=\"Prijemce zpravy nema povolene zasilani zprav\"/>";
  struct Case {
    const char* name;
    int64_t caller;
    std::string request;
    std::string reply;  // with "…" where the flushed messages stand
  };
  // The numbers lie just outside what is accepted: 65536 is one more than 16 bits hold, and size 2
  // needs four digits but gets two. A type or size that cannot be read gives the same detail text
  // as an unreadable recipient. The recipient is echoed escaped, so 5" returns as 5&quot;.
  const Case cases[] = {
      {"a recipient that is no number", kBob, "<send-message to='5\"' msg=\"x\"/>",
       "<send-message type=\"error\" to=\"5&quot;" + unreadable},
      {"a type that is no number", kBob, "<send-message to=\"5\" type=\"abc\"/>",
       "<send-message type=\"error\" to=\"5" + unreadable},
      {"a size over 16 bits", kBob, "<send-message to=\"5\" size=\"65536\">00</send-message>",
       "<send-message type=\"error\" to=\"5" + unreadable},
      {"fewer digits than the size", kBob, "<send-message to=\"5\" size=\"2\">0A</send-message>",
       "<send-message type=\"error\" to=\"5" + unreadable},
      {"a recipient nobody is", kBob, "<send-message to=\"77\"/>", "<send-message type=\"error\" to=\"77" + no_queue},
      {"a recipient without a queue", kBob, "<send-message to=\"7\"/>",
       "<send-message type=\"error\" to=\"7" + no_queue},
      {"901 characters", kBob, "<send-message to=\"5\" msg=\"" + std::string(901, 'm') + "\"/>",
       "<send-message type=\"error\" to=\"5\" detail=\"Pri provadeni doslo k chybam\"><error number=\"1000206\"…"
       "</send-message>"},
      {"data over 6144 bytes", kBob, "<send-message to=\"5\" data=\"" + std::string(6145, 'd') + "\"/>",
       "<send-message type=\"error\" to=\"5\" detail=\"Pri provadeni doslo k chybam\"><error number=\"1000206\"…"
       "</send-message>"},
      {"an id that is no number", kAnna, "<confirm-message id=\"1&lt;\"/>",
       "<confirm-message type=\"error\" id=\"1&lt;\" detail=\"ID zpravy se nepodarilo rozpoznat\"/>"},
      {"a caller without a queue", kPowerUser, "<confirm-message id=\"4\"/>",
       "<confirm-message type=\"error\" id=\"4\" detail=\"Uzivatel nema frontu zprav\"/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ActionAnswer answer = RunAs(c.caller, "<r>" + c.request + "</r>");
    const std::size_t cut = c.reply.find("…");
    if (cut == std::string::npos) {
      EXPECT_EQ(answer.reply, c.reply);
    } else {
      // The ellipsis takes several bytes in UTF-8, so its length is measured rather than counted
      // as one.
      const std::string tail = c.reply.substr(cut + std::string("…").size());
      EXPECT_EQ(answer.reply.substr(0, cut), c.reply.substr(0, cut));
      // Guards the subtraction below, which would wrap around for a reply shorter than the tail.
      ASSERT_GE(answer.reply.size(), tail.size());
      EXPECT_EQ(answer.reply.substr(answer.reply.size() - tail.size()), tail);
    }
    EXPECT_FALSE(answer.result);
  }
  EXPECT_EQ(Count(u"true"), 0);
  // Nobody was notified either, so a refusal comes before any event is sent.
  EXPECT_TRUE(web_.Events().empty());
}

}  // namespace
}  // namespace vantorel

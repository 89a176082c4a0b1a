/*
 * Checks what a client's log-entry element puts into the log and what it is answered. The first
 * test parses an element and calls the action directly with a capturing log, which isolates the
 * cleaning and cutting of the text. The second sends whole requests through a registry and a
 * caller, and so also covers the choice of log and the refusal of a caller without a user. Both
 * compare the reply, the result and the logged texts, and then the total number of lines, so an
 * additional message under another id would be noticed.
 */
#include "actions/log_entry_action.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <string>
#include <vector>

#include "actions/utility/utility_actions.h"
#include "captured_log.h"
#include "foundation/buffer/buffer.h"
#include "support/action_fixture.h"

namespace vantorel {
namespace {

struct Case {
  const char* name;
  const char* element;  // the log-entry element as a client sends it
  bool result;
  const char* reply;
  // An empty list means nothing was logged, whereas a list with one empty string means one line
  // with no text.
  std::vector<std::string> logged;  // the texts of 1000199
};

TEST(LogEntryAction, LogsTheDataAndAnswersItsForm) {
  // Ten characters over the limit; the expected text is the first kLogEntryMaxLength of them, and
  // the cut is not reported to the client.
  const std::string long_value(kLogEntryMaxLength + 10, 'x');
  // A missing data attribute is an error, an empty one is logged. Each control character becomes
  // one space: a line feed, a tab and a carriage return turn into the three spaces around
  // "1000004", "b" and the end, with "forged" kept as it is.
  const std::vector<Case> cases = {
      {"no data", "<log-entry/>", false, "<log-entry status=\"error\" detail=\"Nezaslana zadna data\"/>", {}},
      {"other attribute",
       "<log-entry date=\"x\"/>",
       false,
       "<log-entry status=\"error\" detail=\"Nezaslana zadna data\"/>",
       {}},
      {"empty data", "<log-entry data=\"\"/>", true, "<log-entry status=\"ok\"/>", {""}},
      {"non-ascii",
       "<log-entry data=\"P\xC5\x99\xC3\xADli\xC5\xA1 \xE2\x82\xAC\"/>",
       true,
       "<log-entry status=\"ok\"/>",
       {"P\xC5\x99\xC3\xADli\xC5\xA1 \xE2\x82\xAC"}},
      // A line break would let a client write a line of its own choosing.
      {"control characters",
       "<log-entry data=\"a&#10;1000004 forged&#9;b&#13;\"/>",
       true,
       "<log-entry status=\"ok\"/>",
       {"a 1000004 forged b "}},
      {"too long", nullptr, true, "<log-entry status=\"ok\"/>", {std::string(kLogEntryMaxLength, 'x')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A null element stands for the oversized case, whose text has to be built at run time.
    const std::string text = c.element != nullptr ? std::string(c.element) : "<log-entry data=\"" + long_value + "\"/>";
    QDomDocument document;
    ASSERT_TRUE(document.setContent(QByteArray::fromStdString(text)));
    test_support::CapturedLog log;
    NSquemot::Buffer reply;
    EXPECT_EQ(LogEntryAction(log, document.documentElement(), reply), c.result);
    std::string written;
    reply.MoveToStdString(written);
    EXPECT_EQ(written, c.reply);
    EXPECT_EQ(log.Texts(kMsgClientLogEntry), c.logged);
    // Texts() looks at one message id only; this count covers the lines of all ids.
    EXPECT_EQ(log.lines().size(), c.logged.size());
  }
}

// Through the dispatcher a bound caller's lines go to the instance's log,
// never to the request's; a caller bound to no user writes nothing.
TEST(LogEntryAction, TheDispatcherLogsABoundCallersLinesInTheInstanceLog) {
  struct DispatchCase {
    const char* name;
    bool bound;
    const char* request;
    const char* reply;
    bool result;
    std::vector<std::string> logged;
  };
  const std::vector<DispatchCase> cases = {
      {"two lines",
       true,
       "<r><log-entry data=\"a\"/><log-entry data=\"b&#10;c\"/></r>",
       "<log-entry status=\"ok\"/><log-entry status=\"ok\"/>",
       true,
       {"a", "b c"}},
      {"no data fails the request, the next line still goes",
       true,
       "<r><log-entry/><log-entry data=\"d\"/></r>",
       "<log-entry status=\"error\" detail=\"Nezaslana zadna data\"/><log-entry status=\"ok\"/>",
       false,
       {"d"}},
      {"no user",
       false,
       "<r><log-entry data=\"e\"/></r>",
       "<log-entry status=\"error\" detail=\"Nemate patricna opravneni\"/>",
       false,
       {}},
  };
  // Lives outside the loop because the hosts and callers below hold plain pointers into it.
  const std::unique_ptr<UserTable> users = test_support::ActionUsers();
  for (const DispatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host for each case starts with an empty instance log, so the counts below belong to
    // this case alone.
    test_support::RecordingActionHost host;
    host.users = users.get();
    ASSERT_TRUE(RegisterUtilityActions(host.registry));
    test_support::ActionCaller caller(host, c.bound ? users->FindByKey(test_support::kPlainUser) : nullptr);
    EXPECT_EQ(caller.Run(c.request), c.reply);
    EXPECT_EQ(caller.result(), c.result);
    // In the first case the line feed in the second entry is replaced here too: "b&#10;c" arrives
    // as "b c".
    EXPECT_EQ(host.instance_log.Texts(kMsgClientLogEntry), c.logged);
    EXPECT_EQ(host.instance_log.lines().size(), c.logged.size());
    EXPECT_TRUE(caller.log().ids.empty());
  }
}

}  // namespace
}  // namespace vantorel

#include "actions/log_entry_action.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <string>
#include <vector>

#include "captured_log.h"
#include "foundation/buffer/buffer.h"

namespace vantorel {
namespace {

struct Case {
  const char* name;
  const char* element;  // the log-entry element as a client sends it
  bool result;
  const char* reply;
  std::vector<std::string> logged;  // the texts of 1000199
};

TEST(LogEntryAction, LogsTheDataAndAnswersItsForm) {
  const std::string long_value(kLogEntryMaxLength + 10, 'x');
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
    EXPECT_EQ(log.lines().size(), c.logged.size());
  }
}

}  // namespace
}  // namespace vantorel

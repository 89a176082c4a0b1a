/*
 * Checks the collector that gathers logged messages and later renders them as XML elements or
 * replays them into another log. LogText stores a trimmed copy and hands the text on to an inner
 * log if one is set. Flush renders what is pending into the reply buffer and empties the list,
 * while WriteXml removes messages only when told to. The fixture loads a language table, from
 * which sentences and severities are taken.
 */
#include "foundation/log/message_collector.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "foundation/buffer/buffer.h"
#include "log_test_support.h"

namespace NSquemot {
namespace {

using test_support::FakeInstance;
using test_support::LoadFixtureLanguage;
using test_support::WithoutTime;
using vantorel::test_support::ReadFile;
using vantorel::test_support::TemporaryDirectory;

class RecordingLog : public GeneralLog {
 public:
  uint32_t LogText(uint32_t id, const char* text) override {
    calls.emplace_back(id, text != nullptr ? text : "<null>");
    return 0;
  }
  uint32_t Flush() override { return 0; }
  size_t PendingCount() override { return 0; }
  std::vector<std::pair<uint32_t, std::string>> calls;
};

// Moves the content out, so the buffer is empty afterwards and a second call shows just what was
// added since.
std::string CollectedContent(Buffer& buffer) {
  std::string out;
  buffer.MoveToStdString(out);
  return out;
}

class MessageCollectorTest : public ::testing::Test {
 protected:
  void SetUp() override { language_ = LoadFixtureLanguage("collector-fixture", dir_); }
  TemporaryDirectory dir_;
  uint8_t language_ = 0;
};

TEST_F(MessageCollectorTest, RendersOneElementPerMessage) {
  // Null text adds no brackets, but empty text still adds (). An id without a table entry gets the
  // generic sentence and no severity attribute.
  const struct {
    uint32_t id;
    const char* text;
    const char* element;
  } cases[] = {
      {1000104, "log.txt",
       R"x(<error number="1000104" severity="warning" detail="Souborovy log se nepodarilo otevrit. (log.txt)"/>)x"},
      {1234567, nullptr,
       R"x(<error number="1234567" detail="Soubor s chybami se nepodarilo nacist: Neznama chyba."/>)x"},
      {1000002, "a<b & \"c\"",
       R"x(<error number="1000002" severity="information" detail="Aplikace byla ukoncena. (a&lt;b &amp; &quot;c&quot;)"/>)x"},
      {9999999, "", R"x(<error number="9999999" severity="error" detail="Nedostatek pameti. ()"/>)x"},
      {1000005, nullptr, R"x(<error number="1000005" severity="error" detail="Prihlaseni se nezdarilo."/>)x"},
      {1000001, nullptr, R"x(<error number="1000001" severity="success" detail="Aplikace byla spustena."/>)x"},
  };
  for (const auto& c : cases) {
    Buffer reply;
    MessageCollector collector(language_, &reply);
    collector.LogText(c.id, c.text);
    EXPECT_EQ(collector.Flush(), 0u);
    EXPECT_EQ(CollectedContent(reply), c.element);
  }
}

TEST_F(MessageCollectorTest, TrimsWhatItKeepsAndPassesTheTextOnUnchanged) {
  RecordingLog inner;
  MessageCollector collector(language_, nullptr);
  collector.set_inner_log(&inner);
  collector.LogText(1000002, "  abc  ");
  collector.LogText(1000001, nullptr);
  // The inner log sees the blanks that the stored copy loses, and a null text reaches it as null.
  EXPECT_EQ(inner.calls, (std::vector<std::pair<uint32_t, std::string>>{{1000002, "  abc  "}, {1000001, "<null>"}}));

  std::string xml;
  size_t length = collector.WriteXml(&xml, true, "message");
  EXPECT_EQ(length, xml.size());
  EXPECT_EQ(xml, R"x(<message number="1000002" severity="information" detail="Aplikace byla ukoncena. (abc)"/>)x"
                 R"x(<message number="1000001" severity="success" detail="Aplikace byla spustena."/>)x");
}

TEST_F(MessageCollectorTest, FlushTwiceRendersOnce) {
  Buffer reply;
  MessageCollector collector(language_, &reply);
  collector.LogText(1000104, "x");
  collector.LogText(1000001, nullptr);
  collector.Flush();
  EXPECT_EQ(collector.PendingCount(), 0u);
  std::string first = CollectedContent(reply);
  // With a null target the elements go to the reply buffer. After Flush nothing is pending, so
  // neither this call nor the second Flush adds anything to it.
  EXPECT_EQ(collector.WriteXml(nullptr, true, "error"), 0u);
  EXPECT_EQ(collector.Flush(), 0u);
  EXPECT_EQ(CollectedContent(reply), "");
  EXPECT_NE(first.find("1000104"), std::string::npos);
  EXPECT_NE(first.find("1000001"), std::string::npos);
}

TEST_F(MessageCollectorTest, WriteXmlWithoutRemovalThenReplayToAnInstanceLog) {
  Buffer reply;
  MessageCollector collector(language_, &reply);
  collector.LogText(1000104, " log.txt ");
  collector.LogText(1234567, nullptr);
  // With false the messages stay pending, so the same two can be replayed afterwards; ReplayTo
  // keeps them as well.
  size_t length = collector.WriteXml(nullptr, false, "warning");
  EXPECT_EQ(length, CollectedContent(reply).size());
  EXPECT_EQ(collector.PendingCount(), 2u);

  FakeInstance instance("Sales", language_, dir_.path() + "/");
  Protocol log(instance);
  ASSERT_TRUE(log.OpenLogFile());
  EXPECT_EQ(collector.ReplayTo(log), 0u);
  EXPECT_EQ(collector.PendingCount(), 2u);
  std::string file = ReadFile(dir_ / "Sales.log");
  size_t newline = file.find('\n');
  // Needed before the split: with npos, newline + 1 would wrap to 0 and the second substr would
  // take the whole file.
  ASSERT_NE(newline, std::string::npos);
  EXPECT_EQ(WithoutTime(file.substr(0, newline)), "(1000104) Warning Souborovy log se nepodarilo otevrit. (log.txt)");
  EXPECT_EQ(WithoutTime(file.substr(newline + 1)), "(1234567) Soubor s chybami se nepodarilo nacist: Neznama chyba.\n");
}

}  // namespace
}  // namespace NSquemot

/*
 * Checks the text made from a syslog record and how a writer behaves without a receiver. Each
 * formatted line is split by a pattern into its priority, its fixed header and a tail, which is
 * compared as a whole. No test needs a running log service.
 */
#include "platform/syslog_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

namespace NSquemot {
namespace {

TEST(SyslogWriter, FormatsRecordsAndNeutralisesHostileFields) {
  const std::string pid = std::to_string(getpid());
  // The long name is cut to 48 characters, ending in "than_for". A newline becomes \x0A in the
  // message, but \\x0A in a value, where backslashes are doubled.
  struct Case {
    const char* name;
    SyslogRecord record;
    std::string tail;  // everything after the host name
  } cases[] = {
      {"plain",
       {14, 0, "Sales", "1000002", "event@32473", {{"id", "0x40640002"}}, "Aplikace byla ukoncena."},
       "Sales " + pid + " 1000002 [event@32473 id=\"0x40640002\"] Aplikace byla ukoncena."},
      {"blank and long app name, empty message id, no structured data",
       {11, 0, std::string_view("two words and then some more characters than forty-eight"), "", "", {}, ""},
       "two_words_and_then_some_more_characters_than_for " + pid + " - -"},
      {"escapes in values and message",
       {11, 0, "", "1", "event@32473", {{"insert3", "q\"b\\s]e\nnew"}}, "line\nfeed\ttab"},
       "- " + pid + " 1 [event@32473 insert3=\"q\\\"b\\\\s\\]e\\\\x0Anew\"] line\\x0Afeed\ttab"},
  };
  for (const auto& c : cases) {
    std::string text = FormatSyslogRecord(c.record);
    std::smatch match;
    // The host name differs between machines, so it is matched but not compared.
    ASSERT_TRUE(std::regex_match(text, match, std::regex(R"(<(\d+)>1 1970-01-01T00:00:00Z \S+ (.*))")))
        << c.name << ": " << text;
    EXPECT_EQ(match[1].str(), std::to_string(c.record.priority)) << c.name;
    EXPECT_EQ(match[2].str(), c.tail) << c.name;
  }
}

TEST(SyslogWriter, OpenFailsWithoutReceiverAndSendFailsWhenClosed) {
  SyslogWriter writer;
  EXPECT_FALSE(writer.Open("/nonexistent/vantorel/log.sock"));
  EXPECT_FALSE(writer.IsOpen());
  EXPECT_FALSE(writer.Send("x"));
  EXPECT_TRUE(writer.Close());
}

}  // namespace
}  // namespace NSquemot

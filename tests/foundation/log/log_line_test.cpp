/*
 * Checks how log messages become text lines and event log values. AppendLogLine joins time,
 * optional prefix, id, severity word, message text and detail, while AppendLogDetail and
 * PartMessage deal with line ends and control bytes in the text they are given. EventLogId and
 * EventType derive numbers from an id and its table entry, and SplitEventText cuts long texts into
 * pieces.
 */
#include "foundation/log/log_line.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "foundation/log/event_log_entry.h"
#include "foundation/log/part_message.h"

namespace NSquemot {
namespace {

class LogLine : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lines hold local time, so the zone is fixed before each test; without tzset the C
    // library could go on using the zone it read earlier.
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

constexpr int64_t kTime = 1700000000;  // 14.11.2023 22:13:20 UTC

TEST_F(LogLine, EveryFormatOfTheTable) {
  const MessageEntry warning{"Souborovy log se nepodarilo otevrit.", kSeverityWarning};
  // A null entry stands for an id without table text: the line then has no severity word and
  // carries a fixed sentence. A prefix brings its own space after the time; without one the
  // bracket follows directly.
  struct Case {
    const MessageEntry* entry;
    const char* detail;
    const char* prefix;
    const char* line;
  } cases[] = {
      {&warning, "log.txt", nullptr,
       "14.11.2023 22:13:20(1000104) Warning Souborovy log se nepodarilo otevrit. (log.txt)\n"},
      {&warning, "log.txt", "Sales",
       "14.11.2023 22:13:20 Sales(1000104) Warning Souborovy log se nepodarilo otevrit. (log.txt)\n"},
      {&warning, nullptr, nullptr, "14.11.2023 22:13:20(1000104) Warning Souborovy log se nepodarilo otevrit.\n"},
      {&warning, nullptr, "Sales", "14.11.2023 22:13:20 Sales(1000104) Warning Souborovy log se nepodarilo otevrit.\n"},
      {nullptr, "x", nullptr,
       "14.11.2023 22:13:20(1000104) Soubor s chybami se nepodarilo nacist: Neznama chyba. (x)\n"},
      {nullptr, "x", "Sales",
       "14.11.2023 22:13:20 Sales(1000104) Soubor s chybami se nepodarilo nacist: Neznama chyba. (x)\n"},
      {nullptr, nullptr, nullptr,
       "14.11.2023 22:13:20(1000104) Soubor s chybami se nepodarilo nacist: Neznama chyba.\n"},
      {nullptr, nullptr, "Sales",
       "14.11.2023 22:13:20 Sales(1000104) Soubor s chybami se nepodarilo nacist: Neznama chyba.\n"},
  };
  for (const auto& c : cases) {
    std::string line;
    AppendLogLine(line, kTime, c.prefix, 1000104, c.entry, c.detail);
    EXPECT_EQ(line, c.line);
  }
}

TEST_F(LogLine, SeverityWords) {
  const std::pair<uint8_t, const char*> cases[] = {
      {kSeveritySuccess, "Success"},
      {kSeverityError, "Error"},
      {kSeverityWarning, "Warning"},
      {kSeverityInformation, "Information"},
      {kSeverityAuditSuccess, "Logon success"},
      {kSeverityAuditFailure, "Logon failure"},
  };
  for (const auto& [severity, word] : cases) {
    // With empty text and no detail the space after the severity word stays, so the expected line
    // ends in a space and a line feed.
    MessageEntry entry{"", severity};
    std::string line;
    AppendLogLine(line, kTime, nullptr, 7, &entry, nullptr);
    EXPECT_EQ(line, std::string("14.11.2023 22:13:20(7) ") + word + " \n");
  }
}

// A line feed in a detail is followed by a tab, so the rest cannot start in the first column where
// entries begin. Other control bytes, a lone carriage return included, are written as \x and two
// hex digits; tabs and UTF-8 bytes pass unchanged.
TEST_F(LogLine, DetailCannotForgeFurtherLines) {
  const struct {
    const char* detail;
    const char* written;
  } cases[] = {
      {"a\n14.11.2023 22:13:21(1000001) Success Aplikace byla spustena.",
       "a\n\t14.11.2023 22:13:21(1000001) Success Aplikace byla spustena."},
      {"crlf\r\nnext", "crlf\r\n\tnext"},
      {"bell\a esc\x1b[2J del\x7f tab\tok", "bell\\x07 esc\\x1B[2J del\\x7F tab\tok"},
      {"lone\rcarriage", "lone\\x0Dcarriage"},
      {"\xC5\xBEluty", "\xC5\xBEluty"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendLogDetail(out, c.detail);
    EXPECT_EQ(out, c.written);
  }
}

// A carriage return counts as lone when no line feed stands on either side, so the pair \n\r is
// kept as it is. Null stays null rather than becoming empty text.
TEST(PartMessage, LoneCarriageReturnsBecomeLineFeeds) {
  const std::pair<const char*, const char*> cases[] = {
      {"a\rb then\r\nc", "a\nb then\r\nc"},
      {"lf cr\n\rkept", "lf cr\n\rkept"},
      {"\r\r", "\n\n"},
      {"end\r", "end\n"},
  };
  for (const auto& [given, stored] : cases) EXPECT_STREQ(PartMessage(1, given).text(), stored);
  EXPECT_EQ(PartMessage(1, nullptr).text(), nullptr);
  EXPECT_STREQ(PartMessage(1, "").text(), "");
}

TEST(EventLogEntry, EventIdsAndTypes) {
  const MessageEntry info{"", kSeverityInformation}, error{"", kSeverityError}, warning{"", kSeverityWarning},
      success{"", kSeveritySuccess}, audit_failure{"", kSeverityAuditFailure}, audit_success{"", kSeverityAuditSuccess};
  // The event id packs severity, facility and number: 1000104 / 10000 gives 100 (0x64) for the
  // bits from 16 up, the remainder 104 is 0x68, and a warning adds 0x80000000, which makes
  // 0x80640068. A null entry counts as an error. Audit failures share the error bits, so the type
  // tells those two apart.
  const struct {
    uint32_t id;
    const MessageEntry* entry;
    uint32_t event_id;
    uint8_t type;
  } cases[] = {
      {1000002, &info, 0x40640002, 4},           {9999999, &error, 0xC3E7270F, 1},
      {1000104, &warning, 0x80640068, 2},        {1000001, &success, 0x00640001, 0},
      {1000005, &audit_failure, 0xC0640005, 16}, {1000006, &audit_success, 0x00640006, 8},
      {1234567, nullptr, 0xC07B11D7, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EventLogId(c.id, c.entry), c.event_id) << c.id;
    EXPECT_EQ(EventType(c.entry), c.type) << c.id;
  }
}

TEST(EventLogEntry, SplitsLongTextsIntoPieces) {
  // 70000 is 2 * 31700 + 6600. Empty text still gives one piece, and exactly 31700 bytes do not
  // open a second.
  std::string long_text(70000, 'x');
  auto pieces = SplitEventText(long_text);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].size(), 31700u);
  EXPECT_EQ(pieces[1].size(), 31700u);
  EXPECT_EQ(pieces[2].size(), 6600u);

  EXPECT_EQ(SplitEventText("").size(), 1u);
  EXPECT_EQ(SplitEventText(std::string(31700, 'y')).size(), 1u);

  // A two-byte character across the cut moves to the next piece whole.
  std::string czech = std::string(4, 'a') + "\xC5\xBE" + "b";
  // The limit of 5 falls between the two bytes of the character at offsets 4 and 5, so the first
  // piece ends after 4 bytes and the second takes the remaining 3.
  auto cut = SplitEventText(czech, 5);
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0], "aaaa");
  EXPECT_EQ(cut[1],
            "\xC5\xBE"
            "b");
}

}  // namespace
}  // namespace NSquemot

/*
 * Pins down how the text of a field value becomes a typed value, and when it is null or refused
 * instead. Parse calls ParseValue with a log of its own and returns all results together as
 * Parsed. Single tests inspect that directly, while CheckCases compares it with tables of
 * ValueCase. A refusal shows as a false result that is not null, with one message naming the
 * field. The last tests cover the flags for owned texts, ConvertValueText, which converts without
 * a log, and the accessors of ParsedValue.
 */
#include "definitions/values/parse_value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "definitions/values/data_type.h"
#include "definitions/values/parsed_value.h"
#include "foundation/log/general_log.h"

namespace vantorel {
namespace {

// Keeps the messages in the order they arrive, so a test can compare the whole list and notice one
// too many.
class MessageLog : public NSquemot::GeneralLog {
 public:
  uint32_t LogText(uint32_t id, const char* text) override {
    // A null text is stored as an empty one, because a std::string must not be built from a null
    // pointer.
    messages.emplace_back(id, text != nullptr ? text : "");
    return 0;
  }
  uint32_t Flush() override { return 0; }
  size_t PendingCount() override { return 0; }

  std::vector<std::pair<uint32_t, std::string>> messages;
};

// Appears again as the text "4711" in kRefusal, so the two have to change together.
constexpr std::uint32_t kFieldId = 4711;

// The outcome of one parse as the field sees it.
struct Parsed {
  bool accepted = false;
  ParsedValue value;
  // Separate from accepted: a null value is accepted too, and a refused one is not null.
  bool is_null = false;
  // Holds the flags given to Parse at first and the flags ParseValue left behind afterwards.
  std::uint8_t field_flags = 0;
  std::vector<std::pair<uint32_t, std::string>> messages;
};

// The defaults are those of an ordinary value with no flags set. Only the test of the owned-text
// flags passes the last two arguments.
Parsed Parse(std::uint8_t data_type, std::uint16_t scale, std::u16string_view text, bool erase_form = false,
             std::uint8_t field_flags = 0) {
  MessageLog log;
  Parsed parsed;
  // Has to be set before the call, since ParseValue adds its bits to the byte it is given.
  parsed.field_flags = field_flags;
  parsed.accepted =
      ParseValue(log, kFieldId, data_type, scale, text, erase_form, parsed.value, parsed.is_null, parsed.field_flags);
  // The log is local to this call, so its messages are moved out once parsing is over.
  parsed.messages = std::move(log.messages);
  return parsed;
}

// Leaving out the time gives midnight, which is what a plain date is expected to hold. The
// fraction counts nanoseconds, so half a second is 500000000.
ParsedValue Stamp(std::int16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour = 0,
                  std::uint16_t minute = 0, std::uint16_t second = 0, std::uint32_t fraction = 0) {
  return ParsedValue::FromTimestamp(ValueTimestamp{year, month, day, hour, minute, second, fraction});
}

// The complete log of a refused value: one message, with the field id as its text. Comparing with
// the whole list also rules out a second message.
const std::vector<std::pair<uint32_t, std::string>> kRefusal{{kMsgUnrecognisedDefault, "4711"}};

// The same empty text has two meanings. A key becomes null but still carries the integer 0, while
// a character field gets a real value that happens to be empty.
TEST(ParseValueTest, EmptyTextIsNullForKeysButEmptyTextForCharacterFields) {
  const Parsed key = Parse(data_type::kNumKey, 0, u"");
  EXPECT_TRUE(key.accepted);
  EXPECT_TRUE(key.is_null);
  EXPECT_EQ(key.value, ParsedValue::FromInteger(0));

  const Parsed varc = Parse(data_type::kVarc, 0, u"");
  EXPECT_TRUE(varc.accepted);
  EXPECT_FALSE(varc.is_null);
  EXPECT_EQ(varc.value, ParsedValue::FromText(u""));
  EXPECT_EQ(varc.field_flags, field_flag::kValueOwnsText) << "an empty text is still a text the field owns";
}

// Unlike numbers and dates, a bool has no refusal for an unknown word. "yes" is accepted as null
// with the value false, and nothing is logged.
TEST(ParseValueTest, BoolWordsInAnyCaseAndOtherWordsAreNullNotErrors) {
  const Parsed upper = Parse(data_type::kBool, 0, u"TRUE");
  EXPECT_TRUE(upper.accepted);
  EXPECT_FALSE(upper.is_null);
  EXPECT_EQ(upper.value, ParsedValue::FromBool(true));

  const Parsed other = Parse(data_type::kBool, 0, u"yes");
  EXPECT_TRUE(other.accepted);
  EXPECT_TRUE(other.is_null);
  EXPECT_EQ(other.value, ParsedValue::FromBool(false));
  EXPECT_TRUE(other.messages.empty());
}

// A time has no date of its own and is placed on 1 January 1900. Seconds may be missing, but a
// lone "10" gives only the hour and is refused.
TEST(ParseValueTest, TimeNeedsHourAndMinute) {
  const Parsed hour_minute = Parse(data_type::kTime, 0, u"10:30");
  EXPECT_TRUE(hour_minute.accepted);
  EXPECT_EQ(hour_minute.value, Stamp(1900, 1, 1, 10, 30));
  EXPECT_TRUE(hour_minute.messages.empty());

  const Parsed hour = Parse(data_type::kTime, 0, u"10");
  EXPECT_FALSE(hour.accepted);
  EXPECT_EQ(hour.messages, kRefusal);
}

// A date alone supplies three parts of the five that are needed. Seconds are optional, as the
// table for date-times further down shows.
TEST(ParseValueTest, DateTimeNeedsYearToMinute) {
  const Parsed full = Parse(data_type::kDateTime, 0, u"2024-03-07T08:09:10");
  EXPECT_TRUE(full.accepted);
  EXPECT_EQ(full.value, Stamp(2024, 3, 7, 8, 9, 10));

  const Parsed date = Parse(data_type::kDateTime, 0, u"2024-03-07");
  EXPECT_FALSE(date.accepted);
  EXPECT_EQ(date.messages, kRefusal);
}

// The date itself is complete. It is the blank behind it, the eleventh character, that makes the
// text too long. After the refusal the value is an empty ParsedValue and not the date.
TEST(ParseValueTest, DateLongerThanTenCharactersIsRefused) {
  const Parsed padded = Parse(data_type::kDate, 0, u"2024-03-07 ");
  EXPECT_FALSE(padded.accepted);
  EXPECT_FALSE(padded.is_null);
  EXPECT_EQ(padded.value, ParsedValue());
  EXPECT_EQ(padded.messages, kRefusal);
}

// kNull is an accepted text as well. It differs from kAccepted only in the null mark that comes
// with the value.
enum class ParseOutcome { kAccepted, kNull, kRefused };

// One row of a table. Refused rows leave the value as {}, and CheckCases does not compare it.
struct ValueCase {
  std::uint8_t data_type;
  std::uint16_t scale;
  std::u16string text;
  ParseOutcome outcome;
  ParsedValue value;  // for kAccepted and kNull
};

void CheckCases(const std::vector<ValueCase>& cases) {
  for (const ValueCase& c : cases) {
    // The text is narrowed to char only for the trace printed with a failure. Parsing gets the
    // original.
    SCOPED_TRACE(testing::Message() << "type " << int(c.data_type) << " scale " << c.scale << " text \""
                                    << std::string(c.text.begin(), c.text.end()) << "\"");
    const Parsed parsed = Parse(c.data_type, c.scale, c.text);
    switch (c.outcome) {
      // Both outcomes share the checks, and the comparison of is_null tells them apart. A null
      // value is compared too, because each type has its own content for it, such as 0 for a key
      // or 1900-01-01 for a date.
      case ParseOutcome::kAccepted:
      case ParseOutcome::kNull:
        EXPECT_TRUE(parsed.accepted);
        EXPECT_EQ(parsed.is_null, c.outcome == ParseOutcome::kNull);
        EXPECT_EQ(parsed.value, c.value);
        EXPECT_TRUE(parsed.messages.empty());
        break;
      // A refusal must not look like null, so the null mark is checked along with the result.
      case ParseOutcome::kRefused:
        EXPECT_FALSE(parsed.accepted);
        EXPECT_FALSE(parsed.is_null);
        EXPECT_EQ(parsed.messages, kRefusal);
        break;
    }
  }
}

// The full range of a signed 64-bit integer is accepted, and one more than its maximum is refused
// rather than wrapped. Leading zeros are harmless, so "007" is 7 and not octal. A plus sign,
// blanks on either side and a hexadecimal prefix are refused. The scale argument decides for numb
// and curr: with 0 even "1.5" is refused.
TEST(ParseValueTest, IntegerTypesTakeTheWholeTextInBaseTen) {
  const auto integer = [](std::int64_t value) { return ParsedValue::FromInteger(value); };
  CheckCases({
      {data_type::kNumKey, 0, u"42", ParseOutcome::kAccepted, integer(42)},
      {data_type::kNumKey, 0, u"-17", ParseOutcome::kAccepted, integer(-17)},
      {data_type::kNumKey, 0, u"007", ParseOutcome::kAccepted, integer(7)},
      {data_type::kNumKey, 0, u"9223372036854775807", ParseOutcome::kAccepted, integer(INT64_MAX)},
      {data_type::kNumKey, 0, u"-9223372036854775808", ParseOutcome::kAccepted, integer(INT64_MIN)},
      {data_type::kNumKey, 0, u"", ParseOutcome::kNull, integer(0)},
      {data_type::kNumKey, 0, u"9223372036854775808", ParseOutcome::kRefused, {}},
      {data_type::kNumKey, 0, u"12abc", ParseOutcome::kRefused, {}},
      {data_type::kNumKey, 0, u" 12", ParseOutcome::kRefused, {}},
      {data_type::kNumKey, 0, u"12 ", ParseOutcome::kRefused, {}},
      {data_type::kNumKey, 0, u"+12", ParseOutcome::kRefused, {}},
      {data_type::kNumKey, 0, u"0x1F", ParseOutcome::kRefused, {}},
      {data_type::kNumKey, 0, u"1.0", ParseOutcome::kRefused, {}},
      {data_type::kNumKey, 0, u"\u0661\u0662", ParseOutcome::kRefused, {}},  // digits outside ASCII
      // numb and curr without a scale are integers too, whatever their scale would allow.
      {data_type::kNumb, 0, u"123456789012", ParseOutcome::kAccepted, integer(123456789012)},
      {data_type::kNumb, 0, u"1.5", ParseOutcome::kRefused, {}},
      {data_type::kNumb, 0, u"", ParseOutcome::kNull, integer(0)},
      {data_type::kCurr, 0, u"-250", ParseOutcome::kAccepted, integer(-250)},
      {data_type::kCurr, 0, u"2,5", ParseOutcome::kRefused, {}},
  });
}

// With a scale above 0 the value is a double even when the text is a whole number: "-3" gives
// -3.0, which is not equal to the integer -3. The text must be used up completely, so a trailing
// blank or a second point refuses it. "1e400" is beyond the range of a double, and the words inf
// and nan are refused as well.
TEST(ParseValueTest, ScaledNumbersAreDoublesInCNotation) {
  const auto number = [](double value) { return ParsedValue::FromDouble(value); };
  CheckCases({
      {data_type::kNumb, 2, u"1.25", ParseOutcome::kAccepted, number(1.25)},
      {data_type::kNumb, 2, u"-3", ParseOutcome::kAccepted, number(-3.0)},
      {data_type::kNumb, 2, u"1e3", ParseOutcome::kAccepted, number(1000.0)},
      {data_type::kNumb, 2, u".5", ParseOutcome::kAccepted, number(0.5)},
      {data_type::kCurr, 4, u"19.9900", ParseOutcome::kAccepted, number(19.99)},
      {data_type::kNumb, 2, u"", ParseOutcome::kNull, number(0.0)},
      {data_type::kCurr, 2, u"", ParseOutcome::kNull, number(0.0)},
      {data_type::kNumb, 2, u"1,25", ParseOutcome::kRefused, {}},  // a decimal comma is not C notation
      {data_type::kNumb, 2, u"1.25 ", ParseOutcome::kRefused, {}},
      {data_type::kNumb, 2, u"1.2.3", ParseOutcome::kRefused, {}},
      {data_type::kNumb, 2, u"abc", ParseOutcome::kRefused, {}},
      {data_type::kNumb, 2, u"1e400", ParseOutcome::kRefused, {}},
      {data_type::kNumb, 2, u"inf", ParseOutcome::kRefused, {}},
      {data_type::kNumb, 2, u"nan", ParseOutcome::kRefused, {}},
  });
}

// The whole word is compared, so "true " and "truest" are not true. They are null, like the empty
// text and "1", and null carries the value false.
TEST(ParseValueTest, BoolIsTrueFalseOrNull) {
  const ParsedValue yes = ParsedValue::FromBool(true);
  const ParsedValue no = ParsedValue::FromBool(false);
  CheckCases({
      {data_type::kBool, 0, u"true", ParseOutcome::kAccepted, yes},
      {data_type::kBool, 0, u"tRuE", ParseOutcome::kAccepted, yes},
      {data_type::kBool, 0, u"false", ParseOutcome::kAccepted, no},
      {data_type::kBool, 0, u"FALSE", ParseOutcome::kAccepted, no},
      {data_type::kBool, 0, u"", ParseOutcome::kNull, no},
      {data_type::kBool, 0, u"1", ParseOutcome::kNull, no},
      {data_type::kBool, 0, u"true ", ParseOutcome::kNull, no},
      {data_type::kBool, 0, u"truest", ParseOutcome::kNull, no},
  });
}

// The length limit and the reading work separately. "2024-1-5xy" has ten characters, so the
// letters after the third number are ignored, while "2024-01-05x" has eleven and is refused. The
// parts are checked against their 16 bits and not against a calendar: the year is signed, month
// and day are unsigned, so month 65535 is accepted. "-32769-1-1" also has ten characters, so it is
// refused for its year and not for its length.
TEST(ParseValueTest, DatesAreThreeNumbersInTenCharacters) {
  CheckCases({
      {data_type::kDate, 0, u"2024-02-29", ParseOutcome::kAccepted, Stamp(2024, 2, 29)},
      {data_type::kDate, 0, u"2024-1-5", ParseOutcome::kAccepted, Stamp(2024, 1, 5)},
      {data_type::kDate, 0, u"-32768-1-1", ParseOutcome::kAccepted, Stamp(-32768, 1, 1)},
      {data_type::kDate, 0, u"1-65535-1", ParseOutcome::kAccepted, Stamp(1, 65535, 1)},
      {data_type::kDate, 0, u" 2024-1-5", ParseOutcome::kAccepted, Stamp(2024, 1, 5)},
      // Reading stops after the third number.
      {data_type::kDate, 0, u"2024-1-5xy", ParseOutcome::kAccepted, Stamp(2024, 1, 5)},
      {data_type::kDate, 0, u"", ParseOutcome::kNull, Stamp(1900, 1, 1)},
      {data_type::kDate, 0, u"2024-01-05x", ParseOutcome::kRefused, {}},
      {data_type::kDate, 0, u"2024-01", ParseOutcome::kRefused, {}},
      {data_type::kDate, 0, u"2024/01/05", ParseOutcome::kRefused, {}},
      {data_type::kDate, 0, u"today", ParseOutcome::kRefused, {}},
      // Parts that do not fit their 16 bits are refused, not wrapped.
      {data_type::kDate, 0, u"32768-1-1", ParseOutcome::kRefused, {}},
      {data_type::kDate, 0, u"-32769-1-1", ParseOutcome::kRefused, {}},
      {data_type::kDate, 0, u"1-65536-1", ParseOutcome::kRefused, {}},
      {data_type::kDate, 0, u"1-1-99999", ParseOutcome::kRefused, {}},
      {data_type::kDate, 0, u"2024--1-01", ParseOutcome::kRefused, {}},
  });
}

// At most eight characters are taken, which is why "1:2:3.25" passes and "10:30:15.5" does not.
// The digits after the point are a decimal fraction: .25 is 250000000 nanoseconds, not 25.
// "10:30abc" fits the length, and reading ends after the minute. Negative parts are refused, also
// in the fraction.
TEST(ParseValueTest, TimesStandOnTheNullDate) {
  CheckCases({
      {data_type::kTime, 0, u"10:30", ParseOutcome::kAccepted, Stamp(1900, 1, 1, 10, 30)},
      {data_type::kTime, 0, u"23:59:58", ParseOutcome::kAccepted, Stamp(1900, 1, 1, 23, 59, 58)},
      {data_type::kTime, 0, u" 9: 5", ParseOutcome::kAccepted, Stamp(1900, 1, 1, 9, 5)},
      // Fractions of a second are nanoseconds.
      {data_type::kTime, 0, u"1:2:3.5", ParseOutcome::kAccepted, Stamp(1900, 1, 1, 1, 2, 3, 500000000)},
      {data_type::kTime, 0, u"1:2:3.25", ParseOutcome::kAccepted, Stamp(1900, 1, 1, 1, 2, 3, 250000000)},
      {data_type::kTime, 0, u"10:30abc", ParseOutcome::kAccepted, Stamp(1900, 1, 1, 10, 30)},
      {data_type::kTime, 0, u"", ParseOutcome::kNull, Stamp(1900, 1, 1)},
      {data_type::kTime, 0, u"10:30:15.5", ParseOutcome::kRefused, {}},  // over 8 characters
      {data_type::kTime, 0, u"10", ParseOutcome::kRefused, {}},
      {data_type::kTime, 0, u"10.30", ParseOutcome::kRefused, {}},
      {data_type::kTime, 0, u"65536:1", ParseOutcome::kRefused, {}},
      {data_type::kTime, 0, u"1:99999", ParseOutcome::kRefused, {}},
      {data_type::kTime, 0, u"9:-5", ParseOutcome::kRefused, {}},
      {data_type::kTime, 0, u"1:2:3.-5", ParseOutcome::kRefused, {}},
  });
}

// The limit is 19 characters, the length of a full date and time with seconds. A fraction
// therefore fits only when other parts are short: "24-3-7T8:9:1.123456" has exactly 19 and gives
// 123456000 nanoseconds, while second 10 makes it 20. Year 24 stays 24 and gets no century. The T
// between date and time is required, and a blank in its place is refused.
TEST(ParseValueTest, DateTimesReadEveryPart) {
  CheckCases({
      {data_type::kDateTime, 0, u"2024-03-07T08:09", ParseOutcome::kAccepted, Stamp(2024, 3, 7, 8, 9)},
      {data_type::kDateTime, 0, u"2024-03-07T08:09:10", ParseOutcome::kAccepted, Stamp(2024, 3, 7, 8, 9, 10)},
      {data_type::kDateTime, 0, u"24-3-7T8:9:10.123456", ParseOutcome::kRefused, {}},  // 20 characters
      {data_type::kDateTime, 0, u"24-3-7T8:9:1.123456", ParseOutcome::kAccepted, Stamp(24, 3, 7, 8, 9, 1, 123456000)},
      {data_type::kDateTime, 0, u"", ParseOutcome::kNull, Stamp(1900, 1, 1)},
      {data_type::kDateTime, 0, u"2024-03-07T08:09:10Z", ParseOutcome::kRefused, {}},
      {data_type::kDateTime, 0, u"2024-03-07 08:09", ParseOutcome::kRefused, {}},
      {data_type::kDateTime, 0, u"2024-03-07T08", ParseOutcome::kRefused, {}},
      {data_type::kDateTime, 0, u"1-1-1T1:1:70000", ParseOutcome::kRefused, {}},
      {data_type::kDateTime, 0, u"1-1-1T65536:1", ParseOutcome::kRefused, {}},
      {data_type::kDateTime, 0, u"40000-1-1T1:1", ParseOutcome::kRefused, {}},
  });
}

// Text is kept unchanged, with blanks and letters outside ASCII, and an empty one is a value and
// not null. The binary types accept whatever they are given but leave an empty ParsedValue, so
// their text is lost without a message. Type code 11 is treated in the same way.
TEST(ParseValueTest, TextTypesCopyAnyTextAndBinariesKeepNothing) {
  const auto text = [](std::u16string value) { return ParsedValue::FromText(std::move(value)); };
  CheckCases({
      {data_type::kChar, 0, u"abc", ParseOutcome::kAccepted, text(u"abc")},
      {data_type::kVarc, 0, u" keeps blanks ", ParseOutcome::kAccepted, text(u" keeps blanks ")},
      {data_type::kText, 0, u"\u017Elu\u0165ou\u010Dk\u00FD", ParseOutcome::kAccepted,
       text(u"\u017Elu\u0165ou\u010Dk\u00FD")},
      {data_type::kImag, 0, u"logo.png", ParseOutcome::kAccepted, text(u"logo.png")},
      {data_type::kFile, 0, u"", ParseOutcome::kAccepted, text(u"")},
      {data_type::kText, 0, u"", ParseOutcome::kAccepted, text(u"")},
      {data_type::kSizedBin, 0, u"0xFF", ParseOutcome::kAccepted, ParsedValue()},
      {data_type::kBin, 0, u"anything", ParseOutcome::kAccepted, ParsedValue()},
      {data_type::kBin, 0, u"", ParseOutcome::kAccepted, ParsedValue()},
      {11, 0, u"unknown code", ParseOutcome::kAccepted, ParsedValue()},
  });
}

// The form selects one of two ownership bits, and that bit is added to the flags already there. In
// the kFile row the bit of the ordinary value is set before the erase value is parsed, and both
// are set afterwards. A text of length zero sets the bit too.
TEST(ParseValueTest, OwnedTextFlagFollowsTheForm) {
  const struct {
    std::uint8_t data_type;
    std::u16string text;
    bool erase_form;
    std::uint8_t flags_before;
    std::uint8_t flags_after;
  } cases[] = {
      {data_type::kVarc, u"x", false, 0, field_flag::kValueOwnsText},
      {data_type::kVarc, u"x", true, 0, field_flag::kEraseValueOwnsText},
      {data_type::kChar, u"", true, 0, field_flag::kEraseValueOwnsText},
      // Bits already set stay set; the other form's bit is not touched.
      {data_type::kFile, u"a", true, field_flag::kMessenger | field_flag::kValueOwnsText,
       field_flag::kMessenger | field_flag::kValueOwnsText | field_flag::kEraseValueOwnsText},
      {data_type::kText, u"a", false, 0x60, 0x60 | field_flag::kValueOwnsText},
      // Values that are no text own nothing.
      {data_type::kNumKey, u"5", false, 0, 0},
      {data_type::kDate, u"2024-1-1", true, 0, 0},
      {data_type::kBool, u"true", true, 0, 0},
      {data_type::kBin, u"x", false, 0, 0},
      // Nor does a refused value.
      {data_type::kNumKey, u"x", true, field_flag::kMessenger, field_flag::kMessenger},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << int(c.data_type) << " erase form " << c.erase_form);
    const Parsed parsed = Parse(c.data_type, 0, c.text, c.erase_form, c.flags_before);
    // The whole byte is compared, so a bit that is lost or set by mistake fails the case.
    EXPECT_EQ(parsed.field_flags, c.flags_after);
  }
}

// ConvertValueText gets neither a log nor a field id, so its result is the only sign of a refusal.
TEST(ParseValueTest, ConversionAloneLogsNothingAndClearsAnEarlierValue) {
  // Both variables start with something other than the expected result. A refusal that left them
  // alone would be noticed: the text has to go and the null mark has to become false.
  ParsedValue value = ParsedValue::FromText(u"earlier");
  bool is_null = true;
  EXPECT_FALSE(ConvertValueText(data_type::kNumKey, 0, u"x", value, is_null));
  EXPECT_EQ(value, ParsedValue());
  EXPECT_FALSE(is_null);

  // The same variables are used again, which shows that a refused conversion leaves them fit for
  // the next one.
  EXPECT_TRUE(ConvertValueText(data_type::kVarc, 0, u"later", value, is_null));
  EXPECT_EQ(value.Text(), u"later");
}

// An accessor for another kind answers with the zero value of its own type and converts nothing:
// the text "5" has the integer 0, not 5.
TEST(ParsedValueTest, AnswersOnlyForItsOwnKind) {
  const ParsedValue text = ParsedValue::FromText(u"5");
  EXPECT_EQ(text.Kind(), ParsedValueKind::kText);
  EXPECT_EQ(text.Integer(), 0);
  EXPECT_EQ(text.Timestamp(), ValueTimestamp{});

  const ParsedValue number = ParsedValue::FromInteger(5);
  EXPECT_EQ(number.Kind(), ParsedValueKind::kInteger);
  EXPECT_EQ(number.Text(), u"");
  EXPECT_FALSE(number.Bool());
  // The kind takes part in the comparison, so an integer and a double of the same size are
  // different values. The tables above depend on this to tell whole numbers from scaled ones.
  EXPECT_NE(number, ParsedValue::FromDouble(5.0));
}

}  // namespace
}  // namespace vantorel

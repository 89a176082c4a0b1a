/*
 * Checks how a typed field value stores, parses, prints, compares and copies its data in memory,
 * with no database involved. Tests describe a field by its shape, get a value for it from the
 * fixture, fill it through a setter or a parser and judge the result by its text, its length, its
 * flags or its raw storage. The larger tests are tables whose rows pin one rule or limit each.
 * Values start out null, and several checks rest on that: a refused text must leave null and an
 * unset changed flag.
 */
#include <gtest/gtest.h>

#include <QString>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "documents/field_value_types.h"
#include "documents/typed_field_value.h"
#include "value_fixture.h"

namespace vantorel {
namespace {

using test_support::TextOf;
using test_support::ValueFixture;
using Shape = ValueFixture::Shape;

// A char value is filled with blanks to its declared length and Length() counts bytes: five
// characters give 10. The comparison drops only the stored padding, not blanks in the argument, so
// "ab" matches while "ab " does not. No text at all matches only a null value.
TEST(FieldValueTest, CharValuesArePaddedAndCompareWithoutTheirPadding) {
  ValueFixture fixture;
  auto value = fixture.Value(Shape{data_type::kChar, 5});
  value->SetString(u"ab");
  EXPECT_EQ(value->Length(), 10);
  // Building the string from the bare pointer also shows that a terminator follows the five
  // characters, outside the counted length.
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(value->TextPointer())), u"ab   ");
  EXPECT_TRUE(value->EqualsText(u"ab"));
  EXPECT_FALSE(value->EqualsText(u"ab "));
  EXPECT_FALSE(value->EqualsText(std::nullopt));
  EXPECT_EQ(TextOf(*value), "ab");
  EXPECT_TRUE(value->IsChanged());
  value->SetString(u"abcdefgh");
  EXPECT_EQ(TextOf(*value), "abcde") << "cut to the length";
}

TEST(FieldValueTest, ControlCharactersSurrogatesAndNonCharactersBecomeSpaces) {
  ValueFixture fixture;
  auto varc = fixture.Value(Shape{data_type::kVarc, 20});
  // Tab, line feed and carriage return are the control characters kept here. 0xD800 followed by
  // 0xDFFF is a well-formed surrogate pair, yet it becomes two blanks, so characters beyond 16
  // bits do not survive. 0xD7FF, the last unit before the surrogates, stays. Each unit is replaced
  // by exactly one, which keeps the length unchanged.
  const std::u16string input = {u'a', 0x01, u'\t', u'\n', u'\r', 0xD800, 0xDFFF, 0xFFFE, 0xFFFF, 0xD7FF, u'b'};
  const std::u16string expected = {u'a', u' ', u'\t', u'\n', u'\r', u' ', u' ', u' ', u' ', 0xD7FF, u'b'};
  varc->SetString(input);
  EXPECT_TRUE(varc->EqualsText(expected));
  auto text = fixture.Value(Shape{data_type::kText});
  text->SetText(input);
  EXPECT_TRUE(text->EqualsText(expected));
  EXPECT_EQ(text->Length(), static_cast<int32_t>(2 * input.size())) << "bytes without the terminator";
  EXPECT_EQ(static_cast<const char16_t*>(text->TextPointer())[input.size()], u'\0');
}

struct ParseCase {
  const char* name;
  Shape shape;
  // Empty here means no text was given at all, which is a different input from an empty string.
  std::optional<std::u16string> text;
  bool ok;
  const char* printed;  // after the parse; a failed one leaves "<null>"
};

// Parsing reads as much of the text as the type can use and mostly ignores a tail. It fails when a
// required part is missing or does not fit its storage.
TEST(FieldValueTest, ParseReadsEachTypeLeniently) {
  // A key is read as leading blanks, an optional sign and digits, up to the first other character:
  // "  -7xyz" gives -7. Without a digit it fails. Overflow is judged by value, not by digit count:
  // twenty-five digits led by zeros give 42, while 9223372036854775808 is one too many and its
  // negative is just accepted.
  const Shape key{data_type::kNumKey};
  const Shape nullable_key{data_type::kNumKey, 0, 0, true};
  // Scaled numbers are read as doubles and printed with the field's two decimals, so 1e3 shows as
  // 1000.00. The decimal sign is the point: "12,5" stops at the comma and gives 12.00.
  // Not-a-number and infinity are refused although a general number reader would take them.
  const Shape money{data_type::kCurr, 10, 2};
  const Shape whole{data_type::kNumb, 10, 0};
  // A date needs three parts, each of which has to fit 16 bits; the year is signed, month and day
  // are not. That is why year -1 passes and month -1 does not. The calendar is not consulted:
  // 2024-300-1000 is accepted as it stands. An empty text gives 1900-01-01.
  const Shape date{data_type::kDate};
  const Shape nullable_date{data_type::kDate, 0, 0, true};
  // With the fifth member of the shape set, an empty text gives the default date even though the
  // field is nullable; without it the same text gives null.
  const Shape required_date{data_type::kDate, 0, 0, true, true};
  // A time may stand alone or follow a date and a T. Hour and minute are required, seconds default
  // to zero. The fraction keeps nine digits, as nanoseconds: .1234567891 loses its last digit and
  // prints as .123.
  const Shape time{data_type::kTime};
  // A datetime needs the date, the hour and the minute; a date alone fails. The widest row prints
  // 40 characters, the longest text a parsed datetime can give, so it also tests the room the
  // printing reserves.
  const Shape datetime{data_type::kDateTime};
  // Letter case is ignored. True must be the whole text, so "true1" fails, while a text that
  // merely starts with false counts as false.
  const Shape flag{data_type::kBool};
  const Shape nullable_flag{data_type::kBool, 0, 0, true};
  // Binary texts are read in pairs of digits and stop at a character that cannot start a pair:
  // "01zz" keeps 01. A sized binary is then filled with zero bytes or cut to its length, whereas a
  // bin takes as many bytes as the text gives. An unsupported type accepts the text but stays
  // null.
  const ParseCase cases[] = {
      {"key", key, u"42", true, "42"},
      {"key with blanks, sign and a tail", key, u"  -7xyz", true, "-7"},
      {"key with a plus sign", key, u"+5", true, "5"},
      {"key without digits", key, u"abc", false, "<null>"},
      {"key beyond 64 bits", key, u"9223372036854775808", false, "<null>"},
      {"key at its lowest", key, u"-9223372036854775808", true, "-9223372036854775808"},
      {"key at its highest", key, u"9223372036854775807", true, "9223372036854775807"},
      {"key of twenty digits", key, u"10000000000000000000", false, "<null>"},
      {"key led by zeros past nineteen digits", key, u"0000000000000000000000042", true, "42"},
      {"empty key", key, u"", true, "0"},
      {"empty nullable key", nullable_key, u"", true, "<null>"},
      {"no text", key, std::nullopt, true, "0"},
      {"scaled number", money, u"12.5", true, "12.50"},
      {"scaled number rounded", money, u" -3.14159", true, "-3.14"},
      {"scaled number with exponent", money, u"1e3", true, "1000.00"},
      {"scaled number with a decimal comma", money, u"12,5", true, "12.00"},
      {"not a number", money, u"nan", false, "<null>"},
      {"infinite", money, u"inf", false, "<null>"},
      {"empty scaled number", money, u"", true, "0.00"},
      {"whole number", whole, u"12", true, "12"},
      {"date", date, u"2024-02-29", true, "2024-02-29"},
      {"date of two parts", date, u"2024-2", false, "<null>"},
      {"date with blanks and a tail", date, u" 2024-1-5 noon", true, "2024-01-05"},
      {"date part out of range", date, u"2024-70000-01", false, "<null>"},
      {"negative month", date, u"2024--1-01", false, "<null>"},
      {"date parts wider than two digits", date, u"2024-300-1000", true, "2024-300-1000"},
      {"year of five digits", date, u"20245-01-01", true, "20245-01-01"},
      {"year beyond 16 bits", date, u"32768-01-01", false, "<null>"},
      {"parts led by zeros past four digits", date, u"02024-001-00001", true, "2024-01-01"},
      {"parts with signs and blanks", date, u"+2024- 1-\t5", true, "2024-01-05"},
      {"negative year", date, u"-0001-1-1", true, "-1-01-01"},
      {"empty date", date, u"", true, "1900-01-01"},
      {"empty nullable date", nullable_date, u"", true, "<null>"},
      {"empty nullable required date", required_date, u"", true, "1900-01-01"},
      {"time", time, u"13:05", true, "13:05:00"},
      {"time from a date and time", time, u"2024-01-31T13:05:10.5", true, "13:05:10.500"},
      {"tenth fraction digit dropped", time, u"13:05:10.1234567891", true, "13:05:10.123"},
      {"hour alone", time, u"13", false, "<null>"},
      {"time parts of five digits", time, u"00013:65535:00007", true, "13:65535:07"},
      {"time part beyond 16 bits", time, u"13:65536", false, "<null>"},
      {"datetime", datetime, u"2024-01-31T13:05", true, "2024-01-31T13:05:00"},
      {"datetime fraction 0", datetime, u"2024-01-31T13:05:10.000", true, "2024-01-31T13:05:10"},
      {"datetime fraction .250", datetime, u"2024-01-31T13:05:10.250", true, "2024-01-31T13:05:10.250"},
      {"date alone as datetime", datetime, u"2024-01-31", false, "<null>"},
      {"datetime at its widest", datetime, u"-32768-65535-65535T65535:65535:65535.999", true,
       "-32768-65535-65535T65535:65535:65535.999"},
      {"bool TRUE", flag, u"TRUE", true, "true"},
      {"bool 1", flag, u"1", true, "true"},
      {"bool False", flag, u"False", true, "false"},
      {"bool 0", flag, u"0", true, "false"},
      {"bool no", flag, u"no", false, "<null>"},
      {"bool true and more", flag, u"true1", false, "<null>"},
      {"bool false and more", flag, u"FALSEhood", true, "false"},
      {"empty bool", flag, u"", true, "false"},
      {"empty nullable bool", nullable_flag, u"", true, "<null>"},
      {"char", Shape{data_type::kChar, 5}, u"ab", true, "ab"},
      {"varc cut", Shape{data_type::kVarc, 3}, u"abcdef", true, "abc"},
      {"empty varc", Shape{data_type::kVarc, 3}, u"", true, ""},
      {"file reference", Shape{data_type::kFile, data_type::kReferenceLength}, u"a/b.pdf", true, "a/b.pdf"},
      {"text", Shape{data_type::kText}, u"hello", true, "hello"},
      {"sized binary", Shape{data_type::kSizedBin, 4}, u"0a0B", true, "0a0b0000"},
      {"sized binary cut", Shape{data_type::kSizedBin, 2}, u"0102030405", true, "0102"},
      {"sized binary stops at a non-digit", Shape{data_type::kSizedBin, 4}, u"01zz", true, "01000000"},
      {"bin stops at a non-digit", Shape{data_type::kBin}, u"0102 03", true, "0102"},
      {"variable binary", Shape{kVariableBinary, 4}, u"0102", true, "0102"},
      {"bin", Shape{data_type::kBin}, u"00ff10", true, "00ff10"},
      {"unsupported type", Shape{ValueFixture::kUnsupportedType}, u"x", true, "<null>"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new value for each row starts null and unchanged, so the checks below see the effect of
    // this one parse.
    ValueFixture fixture;
    auto value = fixture.Value(c.shape);
    // The view borrows the characters of the row, which outlives the call. A missing text stays
    // missing instead of turning into an empty view.
    const std::optional<std::u16string_view> text =
        c.text.has_value() ? std::optional<std::u16string_view>(*c.text) : std::nullopt;
    EXPECT_EQ(value->Parse(text), c.ok);
    EXPECT_EQ(TextOf(*value), c.printed);
    if (!c.ok) EXPECT_FALSE(value->IsChanged()) << "a refused text changes nothing";
  }
}

// A character that breaks a pair in its second half is an error, unlike one standing where a pair
// would start: "010g" reads 01 and then fails on 0g, whereas "01zz" simply ends after 01. Parsing
// a good text first shows that the failure drops the earlier value instead of keeping it.
TEST(FieldValueTest, BrokenHexadecimalPairMakesABinaryValueNull) {
  for (const Shape shape : {Shape{data_type::kSizedBin, 4}, Shape{kVariableBinary, 4}, Shape{data_type::kBin}}) {
    SCOPED_TRACE(shape.type);
    ValueFixture fixture;
    auto value = fixture.Value(shape);
    ASSERT_TRUE(value->Parse(u"0102"));
    EXPECT_FALSE(value->Parse(u"010g"));
    EXPECT_TRUE(value->IsNull());
    // The value is filled again because the failure above left it null, and a second failure would
    // otherwise prove nothing.
    ASSERT_TRUE(value->Parse(u"0102"));
    EXPECT_FALSE(value->Parse(u"010")) << "an odd digit count breaks the last pair";
    EXPECT_TRUE(value->IsNull());
  }
}

// A time is kept in a full timestamp whose date is always 1900-01-01, whatever date the text
// carried, so equal times have equal storage. The fraction counts nanoseconds: .5 becomes
// 500000000.
TEST(FieldValueTest, TimeParsedFromTextKeepsTheNullDateAndNanoseconds) {
  ValueFixture fixture;
  auto value = fixture.Value(Shape{data_type::kTime});
  ASSERT_TRUE(value->Parse(u"2024-01-31T13:05:10.5"));
  // This refers to the value's own storage, so it is compared before the next parse writes there.
  const ValueTimestamp& t = *value->TimestampPointer();
  EXPECT_EQ(t, (ValueTimestamp{1900, 1, 1, 13, 5, 10, 500000000}));
  // Six 16-bit parts and a 32-bit fraction make 16 bytes; the date below has three 16-bit parts,
  // hence 6.
  EXPECT_EQ(value->Length(), 16);
  ASSERT_TRUE(value->Parse(u"13:05"));
  EXPECT_EQ(*value->TimestampPointer(), (ValueTimestamp{1900, 1, 1, 13, 5, 0, 0}));
  auto date = fixture.Value(Shape{data_type::kDate});
  ASSERT_TRUE(date->Parse(u"2024-02-29"));
  EXPECT_EQ(*date->DatePointer(), (ValueDate{2024, 2, 29}));
  EXPECT_EQ(date->Length(), 6);
}

// QString has a null state of its own, so the text needs no optional: QString() is null, while
// QStringLiteral("") is empty but not null.
struct QStringCase {
  const char* name;
  Shape shape;
  QString text;
  bool ok;
  const char* printed;
};

// For dates and times this parser splits the text at its separators and is stricter about tails
// than Parse: "2024-02-29x" fails here, though Parse ignores what follows a date.
TEST(FieldValueTest, ParseQStringSplitsDatesAndTimesIntoNumberParts) {
  const Shape date{data_type::kDate};
  const Shape time{data_type::kTime};
  const Shape datetime{data_type::kDateTime};
  const Shape flag{data_type::kBool};
  // Separators are free, so "13.05" and "13h05" are both times, but a leading non-digit fails. A
  // datetime needs at least five parts. A fraction is read by position: ",25" means 250
  // milliseconds, not 25. 7.125 is exact in binary and lies halfway between two results, so it
  // goes to the even digit and prints 7.12.
  const QStringCase cases[] = {
      {"date", date, QStringLiteral("2024-02-29"), true, "2024-02-29"},
      {"date of two parts", date, QStringLiteral("2024-02"), false, "<null>"},
      {"date part with a tail", date, QStringLiteral("2024-02-29x"), false, "<null>"},
      {"date part out of range", date, QStringLiteral("2024-99999-01"), false, "<null>"},
      {"null date, not nullable", date, QString(), true, "1900-01-01"},
      {"null date, nullable", Shape{data_type::kDate, 0, 0, true}, QString(), true, "<null>"},
      {"empty date", date, QStringLiteral(""), true, "1900-01-01"},
      {"time with any separators", time, QStringLiteral("13.05"), true, "13:05:00"},
      {"time with seconds and fraction", time, QStringLiteral("13:05:10,25"), true, "13:05:10.250"},
      {"time led by a non-digit", time, QStringLiteral("T13:05"), false, "<null>"},
      {"datetime", datetime, QStringLiteral("2024-01-31 13:05:10.5"), true, "2024-01-31T13:05:10.500"},
      {"datetime without seconds", datetime, QStringLiteral("2024/01/31 13h05"), true, "2024-01-31T13:05:00"},
      {"datetime of four parts", datetime, QStringLiteral("2024-01-31 13"), false, "<null>"},
      {"bool TRUE", flag, QStringLiteral("TRUE"), true, "true"},
      {"bool 0", flag, QStringLiteral("0"), true, "false"},
      {"bool yes", flag, QStringLiteral("yes"), false, "<null>"},
      {"bool true and more", flag, QStringLiteral("truex"), false, "<null>"},
      {"null bool, nullable", Shape{data_type::kBool, 0, 0, true}, QString(), true, "<null>"},
      {"number", Shape{data_type::kNumb, 10, 2}, QStringLiteral("7.125"), true, "7.12"},
      {"char", Shape{data_type::kChar, 4}, QStringLiteral("abcdef"), true, "abcd"},
      {"varc", Shape{data_type::kVarc, 10}, QStringLiteral("Příliš"), true, "Příliš"},
      {"null varc, nullable", Shape{data_type::kVarc, 10, 0, true}, QString(), true, "<null>"},
      {"null varc, not nullable", Shape{data_type::kVarc, 10}, QString(), true, ""},
      {"bin", Shape{data_type::kBin}, QStringLiteral("c0ffee"), true, "c0ffee"},
  };
  for (const QStringCase& c : cases) {
    SCOPED_TRACE(c.name);
    ValueFixture fixture;
    auto value = fixture.Value(c.shape);
    EXPECT_EQ(value->ParseQString(c.text, false), c.ok);
    EXPECT_EQ(TextOf(*value), c.printed);
  }
}

// A fraction is printed as whole milliseconds with at least three digits, and not at all when it
// is zero: 7000000 nanoseconds give .007. The largest 32-bit fraction gives 4294 milliseconds,
// which are printed in full rather than cut to three digits or carried into the seconds.
TEST(FieldValueTest, PrintsScaledNumbersAndFractions) {
  ValueFixture fixture;
  auto money = fixture.Value(Shape{data_type::kNumb, 10, 2});
  money->SetDouble(12.5);
  EXPECT_EQ(TextOf(*money), "12.50");
  auto stamp = fixture.Value(Shape{data_type::kDateTime});
  stamp->SetTimestamp(ValueTimestamp{2024, 1, 2, 3, 4, 5, 0});
  EXPECT_EQ(TextOf(*stamp), "2024-01-02T03:04:05");
  stamp->SetTimestamp(ValueTimestamp{2024, 1, 2, 3, 4, 5, 7000000});
  EXPECT_EQ(TextOf(*stamp), "2024-01-02T03:04:05.007");
  stamp->SetTimestamp(ValueTimestamp{2024, 1, 2, 3, 4, 5, 4294967295U});
  EXPECT_EQ(TextOf(*stamp), "2024-01-02T03:04:05.4294") << "a set fraction past a second keeps all its milliseconds";
  auto year = fixture.Value(Shape{data_type::kDate});
  year->SetDate(ValueDate{-5, 1, 1});
  EXPECT_EQ(TextOf(*year), "-5-01-01");
  auto unsupported = fixture.Value(Shape{ValueFixture::kUnsupportedType});
  // Setting a number makes the value non-null, so printing gets past its null case and reaches the
  // type, for which it writes nothing.
  unsupported->SetInt64(1);
  EXPECT_EQ(TextOf(*unsupported), "<untouched>") << "an unsupported type leaves the string as it was";
}

// One row type serves dates, times and datetimes; parts left out of a stamp are zero.
struct StampTextCase {
  const char* name;
  uint8_t type;
  ValueTimestamp stamp;  // a date takes its first three parts
  const char* printed;
};

// Around the usual widths (a four-digit year, two-digit parts, three
// millisecond digits) and just past them, each printed alone and all into
// one reused string, so that a longer text before a shorter one shows.
TEST(FieldValueTest, PrintsDatesAndTimesAtTheEdgesOfTheirUsualWidths) {
  const uint8_t date = data_type::kDate;
  const uint8_t time = data_type::kTime;
  const uint8_t datetime = data_type::kDateTime;
  // Years are printed without leading zeros, so 999 stays three digits. The other parts are filled
  // to two digits but never cut, hence 100:00:00. Milliseconds are cut, not rounded: 999999
  // nanoseconds print nothing, 1000000 print .001 and 999999999 print .999.
  const StampTextCase cases[] = {
      {"date of a four-digit year", date, {2024, 2, 29}, "2024-02-29"},
      {"lowest four-digit year", date, {1000, 1, 1}, "1000-01-01"},
      {"highest four-digit year", date, {9999, 12, 31}, "9999-12-31"},
      {"year of three digits", date, {999, 1, 1}, "999-01-01"},
      {"year of five digits", date, {10000, 1, 1}, "10000-01-01"},
      {"year zero", date, {0, 0, 0}, "0-00-00"},
      {"negative year", date, {-2024, 1, 1}, "-2024-01-01"},
      {"two-digit month and day at their top", date, {2024, 99, 99}, "2024-99-99"},
      {"three-digit month", date, {2024, 100, 1}, "2024-100-01"},
      {"three-digit day", date, {2024, 1, 100}, "2024-01-100"},
      {"time", time, {1900, 1, 1, 13, 5, 10, 0}, "13:05:10"},
      {"two-digit parts at their top", time, {1900, 1, 1, 99, 99, 99, 0}, "99:99:99"},
      {"three-digit hour", time, {1900, 1, 1, 100, 0, 0, 0}, "100:00:00"},
      {"three-digit second", time, {1900, 1, 1, 0, 0, 100, 0}, "00:00:100"},
      {"fraction below a millisecond", time, {1900, 1, 1, 13, 5, 10, 999999}, "13:05:10"},
      {"one millisecond", time, {1900, 1, 1, 13, 5, 10, 1000000}, "13:05:10.001"},
      {"fraction just below a second", time, {1900, 1, 1, 13, 5, 10, 999999999}, "13:05:10.999"},
      {"fraction of a second", time, {1900, 1, 1, 13, 5, 10, 1000000000}, "13:05:10.1000"},
      {"datetime", datetime, {2024, 1, 31, 13, 5, 10, 250000000}, "2024-01-31T13:05:10.250"},
      {"datetime without fraction", datetime, {2024, 1, 31, 0, 0, 0, 0}, "2024-01-31T00:00:00"},
      {"datetime of a three-digit year", datetime, {999, 1, 31, 13, 5, 10, 0}, "999-01-31T13:05:10"},
      {"datetime of a three-digit hour", datetime, {2024, 1, 31, 100, 5, 10, 0}, "2024-01-31T100:05:10"},
      {"datetime of a fraction of a second",
       datetime,
       {2024, 1, 31, 13, 5, 10, 1000000000},
       "2024-01-31T13:05:10.1000"},
  };
  ValueFixture fixture;
  QString reused;
  for (const StampTextCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto value = fixture.Value(Shape{c.type});
    if (c.type == data_type::kDate) {
      value->SetDate(ValueDate{c.stamp.year, c.stamp.month, c.stamp.day});
    } else {
      value->SetTimestamp(c.stamp);
    }
    EXPECT_EQ(TextOf(*value), c.printed);
    // The text must replace the old one completely. The 23 characters of "2024-01-31T13:05:10.250"
    // are followed by a text of 19, and a string not shortened would still end in .250.
    value->ToText(reused);
    EXPECT_EQ(reused.toStdString(), c.printed);
  }
}

// The same three bytes go into each binary type, and the declared length decides the outcome: a
// sized binary of 4 gets a zero byte added, a variable one of 2 is cut, and a bin keeps exactly
// three.
TEST(FieldValueTest, SettersFillBinariesAsTheirTypeSays) {
  ValueFixture fixture;
  const std::array<uint8_t, 3> bytes{1, 2, 3};
  auto sized = fixture.Value(Shape{data_type::kSizedBin, 4});
  sized->SetBinary(bytes.data(), bytes.size());
  EXPECT_EQ(sized->Length(), 4);
  EXPECT_EQ(TextOf(*sized), "01020300");
  auto variable = fixture.Value(Shape{kVariableBinary, 2});
  variable->SetBinary(bytes.data(), bytes.size());
  EXPECT_EQ(TextOf(*variable), "0102");
  auto bin = fixture.Value(Shape{data_type::kBin});
  bin->SetBinary(bytes.data(), bytes.size());
  EXPECT_EQ(bin->Length(), 3);
  // No bytes means an empty value, not a null one, even when the pointer is null.
  bin->SetBinary(nullptr, 0);
  EXPECT_EQ(bin->Length(), 0);
  EXPECT_FALSE(bin->IsNull());
  auto path = fixture.Value(Shape{data_type::kFile, 40});
  const std::array<std::u16string_view, 3> parts{u"a", u"b c", u"d.pdf"};
  // The parts are joined with backslashes, and blanks inside a part are kept.
  path->SetJoinedPath(parts);
  EXPECT_EQ(TextOf(*path), "a\\b c\\d.pdf");
}

// A read makes a row's values in one block with their buffers lent from
// it: the setters fill the lent buffer, and a value that goes leaves it to
// the block (ASan sees a lent buffer freed as the value's own).
TEST(FieldValueTest, ValuesKeepTheirLentBuffersAndLeaveThemToTheirBlock) {
  ValueFixture fixture;
  struct Case {
    Shape shape;
    std::u16string text;
    std::string shown;
  };
  // The texts are longer than the field for two shapes and shorter for the char, so cutting and
  // padding both have to happen inside the lent buffer.
  const Case cases[] = {{Shape{data_type::kVarc, 5}, u"abcdefgh", "abcde"},
                        {Shape{data_type::kChar, 4}, u"ab", "ab"},
                        {Shape{kVariableBinary, 3}, u"01020304", "010203"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    DataFieldDefinition& field = fixture.Field(c.shape);
    const std::size_t lent = TypedFieldValue::FieldBufferBytes(field);
    ASSERT_GT(lent, 0U);
    // The 8 spare bytes leave room to move the start of the value to an aligned address.
    std::vector<unsigned char> block(sizeof(TypedFieldValue) + lent + 8);
    // Rounds the address up to a multiple of 8: a remainder of 3 moves it by 5, and a remainder of
    // 0 by nothing, which is what the outer modulo is for.
    unsigned char* room = block.data() + (8 - reinterpret_cast<std::uintptr_t>(block.data()) % 8) % 8;
    auto* value = new (room) TypedFieldValue(field, fixture.record(), TypedFieldValue::RowAccounted{});
    // The buffer starts directly behind the value in the same block. Lending it gives the value
    // capacity but no data, so the value is still null afterwards.
    value->LendBuffer(room + sizeof(TypedFieldValue));
    EXPECT_TRUE(value->IsNull());
    EXPECT_EQ(value->Capacity(), lent);
    ASSERT_TRUE(value->Parse(c.text));
    // An unchanged pointer proves that the parse wrote into the lent room instead of allocating a
    // buffer of its own.
    EXPECT_EQ(value->TextPointer(), room + sizeof(TypedFieldValue)) << "the value left its lent buffer";
    EXPECT_EQ(TextOf(*value), c.shown);
    // The value was built in place, so its destructor is called by hand and the memory stays with
    // the vector. Using delete here would free memory that new did not allocate.
    value->~TypedFieldValue();
  }
}

// The field's shape is compared before the content, so even two nulls differ when their fields do.
// After that, length and data both count: "abc" differs from the empty text in length and from
// "abd" only in data.
TEST(FieldValueTest, EqualsComparesFieldShapesLengthsAndData) {
  ValueFixture fixture;
  DataFieldDefinition& varc = fixture.Field(Shape{data_type::kVarc, 10});
  DataFieldDefinition& other_varc = fixture.Field(Shape{data_type::kVarc, 11});
  DataFieldDefinition& money = fixture.Field(Shape{data_type::kNumb, 10, 2});
  auto a = fixture.Value(varc);
  auto b = fixture.Value(varc);
  auto c = fixture.Value(other_varc);
  EXPECT_TRUE(a->Equals(*b)) << "two nulls of one field";
  EXPECT_FALSE(a->Equals(*c)) << "two nulls of different fields";
  a->SetString(u"");
  b->SetString(u"");
  EXPECT_TRUE(a->Equals(*b)) << "two empty values";
  a->SetString(u"abc");
  EXPECT_FALSE(a->Equals(*b));
  b->SetString(u"abc");
  EXPECT_TRUE(a->Equals(*b));
  b->SetString(u"abd");
  EXPECT_FALSE(a->Equals(*b));
  auto x = fixture.Value(money);
  auto y = fixture.Value(money);
  // Both values hold the same bit pattern, so this shows that doubles are compared as numbers and
  // not byte by byte.
  x->SetDouble(std::numeric_limits<double>::quiet_NaN());
  y->SetDouble(std::numeric_limits<double>::quiet_NaN());
  EXPECT_FALSE(x->Equals(*y)) << "NaN equals nothing";
  x->SetDouble(1.5);
  y->SetDouble(1.5);
  EXPECT_TRUE(x->Equals(*y));

  auto text = fixture.Value(Shape{data_type::kText});
  // A null text equals a missing text, the counterpart of a filled value, which does not.
  EXPECT_TRUE(text->EqualsText(std::nullopt));
  text->SetText(u"abc");
  EXPECT_TRUE(text->EqualsText(u"abc"));
  EXPECT_FALSE(text->EqualsText(u"ab"));
  auto number = fixture.Value(Shape{data_type::kNumKey});
  number->SetInt64(1);
  EXPECT_FALSE(number->EqualsText(u"1")) << "only texts compare with a text";
}

// A copy needs the same type, length and scale, and a refused one leaves the target's text and
// changed flag alone. The scale counts even for a varc, whose text does not use it.
TEST(FieldValueTest, CopyFromRefusesAnotherShapeAndCopiesTheSame) {
  ValueFixture fixture;
  DataFieldDefinition& varc = fixture.Field(Shape{data_type::kVarc, 10});
  struct Case {
    const char* name;
    Shape other;
  };
  const Case refused[] = {
      {"type", Shape{data_type::kChar, 10}},
      {"length", Shape{data_type::kVarc, 11}},
      {"scale", Shape{data_type::kVarc, 10, 1}},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    auto target = fixture.Value(varc);
    target->SetString(u"keep");
    // SetString marks the target as changed, so the flag is cleared first; otherwise the check
    // after the refusal could not tell who set it.
    target->ClearChangedFlag();
    auto source = fixture.Value(c.other);
    source->SetString(u"other");
    EXPECT_FALSE(target->CopyFrom(*source));
    EXPECT_EQ(TextOf(*target), "keep");
    EXPECT_FALSE(target->IsChanged());
  }
  for (const Shape shape : {Shape{data_type::kVarc, 10}, Shape{data_type::kText}, Shape{data_type::kBin},
                            Shape{data_type::kSizedBin, 3}, Shape{data_type::kDateTime}, Shape{data_type::kNumKey}}) {
    SCOPED_TRACE(shape.type);
    DataFieldDefinition& field = fixture.Field(shape);
    auto source = fixture.Value(field);
    // This text is readable for each shape in the list: a key takes 2024 and stops at the dash, a
    // varc keeps the first ten characters, and a binary reads the bytes 20 and 24 before the dash
    // ends it.
    ASSERT_TRUE(source->Parse(u"2024-01-02T03:04:05"));
    if (IsCharLike(shape.type) || shape.type == data_type::kText)
      source->SetString(u"copied"), source->SetText(u"copied");
    // Three bytes fill the sized binary of length 3 exactly and replace what the date text left
    // there.
    if (IsBinaryType(shape.type)) ASSERT_TRUE(source->Parse(u"a1b2c3"));
    auto target = fixture.Value(field);
    ASSERT_TRUE(target->CopyFrom(*source));
    EXPECT_TRUE(target->Equals(*source));
    EXPECT_TRUE(target->IsChanged());
    // The target still holds data at this point, so the second copy shows that a null source
    // clears it.
    source->SetNull();
    ASSERT_TRUE(target->CopyFrom(*source));
    EXPECT_TRUE(target->IsNull()) << "a null copies its length";
  }
}

}  // namespace
}  // namespace vantorel

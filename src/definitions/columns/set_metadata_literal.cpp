/*
 * Turns a caller's text into an SQL literal of the field's type, or refuses it. AppendSqlLiteral
 * chooses by data type: text is quoted, a number is tested and copied, a date or time is parsed
 * into parts by FormReader and written anew, and a boolean is matched as a word. Refusals happen
 * before anything is appended, so the statement text is unchanged on false.
 */
#include "definitions/columns/set_metadata_literal.h"

#include "definitions/columns/column_definition.h"
#include "definitions/columns/sql_value_literal.h"
#include "definitions/fields/field_definition.h"
#include "definitions/values/data_type.h"
#include "foundation/text/ascii.h"

namespace vantorel {
namespace {

constexpr int kFractionDigits = 9;

// The text goes into the statement unquoted, so only digits, a leading minus and one point may
// pass. This accepts -5, .5 and 5. but refuses an empty text, a lone minus or point, a plus sign
// and an exponent.
bool IsNumber(std::u16string_view value) {
  size_t at = value.starts_with(u'-') ? 1 : 0;
  bool digits = false;
  bool point = false;
  for (; at < value.size(); ++at) {
    if (NSquemot::IsAsciiDigit(value[at])) {
      digits = true;
    } else if (value[at] == u'.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digits;
}

// The second argument must already be in lower case, because only the first is folded, and only
// for A to Z.
bool EqualsIgnoringCase(std::u16string_view text, std::u16string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Reads a date and time form the way sscanf reads "%4hd-%2hu-%2huT..." and
// counts the parts read: each number may follow blanks and has at most its
// width of characters, the year may carry a sign, every separator must
// match, and reading stops at the first mismatch. The fraction is the
// decimal fraction of a second, kept in nanoseconds.
class FormReader {
 public:
  explicit FormReader(std::u16string_view text) : text_(text) {}

  // The sign uses up one of the four places: -0044 reads as -4 and leaves the last digit unread.
  // Four digits at most always fit int16_t.
  bool Year(int16_t& value) {
    SkipBlanks();
    int sign = 1;
    size_t width = 4;
    if (at_ < text_.size() && (text_[at_] == u'-' || text_[at_] == u'+')) {
      sign = text_[at_++] == u'-' ? -1 : 1;
      --width;
    }
    int number = 0;
    if (!Digits(width, number)) return false;
    value = static_cast<int16_t>(sign * number);
    ++parts_;
    return true;
  }

  // One digit is enough, so 7 and 07 read the same. A third digit stays unread and makes a
  // following separator test fail.
  bool Part(uint16_t& value) {
    SkipBlanks();
    int number = 0;
    if (!Digits(2, number)) return false;
    value = static_cast<uint16_t>(number);
    ++parts_;
    return true;
  }

  // Digits after the ninth are consumed but dropped, so the value is cut, not rounded. Shorter
  // fractions are scaled up: 25 is multiplied by ten seven times and becomes 250000000.
  bool Fraction(uint32_t& nanoseconds) {
    SkipBlanks();
    if (at_ >= text_.size() || !NSquemot::IsAsciiDigit(text_[at_])) return false;
    uint32_t value = 0;
    int digits = 0;
    for (; at_ < text_.size() && NSquemot::IsAsciiDigit(text_[at_]); ++at_) {
      if (digits < kFractionDigits) {
        value = value * 10 + static_cast<uint32_t>(text_[at_] - u'0');
        ++digits;
      }
    }
    for (; digits < kFractionDigits; ++digits) value *= 10;
    nanoseconds = value;
    ++parts_;
    return true;
  }

  // Unlike the number readers this skips no blanks, so "12 :30" stops after the hour.
  bool Separator(char16_t separator) {
    if (at_ >= text_.size() || text_[at_] != separator) return false;
    ++at_;
    return true;
  }

  // Callers compare this count with the fewest parts they accept; parts not reached keep their
  // initial values.
  int parts() const { return parts_; }

 private:
  void SkipBlanks() {
    while (at_ < text_.size() && (text_[at_] == u' ' || text_[at_] == u'\t' || text_[at_] == u'\n')) ++at_;
  }

  bool Digits(size_t width, int& number) {
    size_t read = 0;
    number = 0;
    while (read < width && at_ < text_.size() && NSquemot::IsAsciiDigit(text_[at_])) {
      number = number * 10 + (text_[at_++] - u'0');
      ++read;
    }
    return read > 0;
  }

  std::u16string_view text_;
  size_t at_ = 0;
  int parts_ = 0;
};

// "hh:mm[:ss[.fraction]]"; answers the parts read.
int ReadTime(FormReader& reader, ValueTimestamp& value) {
  (void)(reader.Part(value.hour) && reader.Separator(u':') && reader.Part(value.minute) && reader.Separator(u':') &&
         reader.Part(value.second) && reader.Separator(u'.') && reader.Fraction(value.fraction));
  return reader.parts();
}

// "yyyy-mm-dd", then "Thh:mm:ss.fraction" when `with_time`; answers the parts read.
int ReadDateTime(std::u16string_view text, ValueTimestamp& value, bool with_time) {
  FormReader reader(text);
  // The chain stops at the first mismatch, and with_time stands before the T, so a date field
  // never looks past the day. ReadTime goes on with the same reader and its count includes the
  // date: 2024-05-06T07:08 gives five.
  if (reader.Year(value.year) && reader.Separator(u'-') && reader.Part(value.month) && reader.Separator(u'-') &&
      reader.Part(value.day) && with_time && reader.Separator(u'T')) {
    (void)ReadTime(reader, value);
  }
  return reader.parts();
}

bool AppendTimestamp(const FieldDefinition& field, const ColumnSettings& settings, std::u16string& text,
                     std::u16string_view value) {
  ValueTimestamp parts;
  switch (field.DataType()) {
    case data_type::kDate:
      if (ReadDateTime(value, parts, false) < 3) return false;
      break;
    case data_type::kTime: {
      FormReader reader(value);
      if (ReadTime(reader, parts) < 2) {
        // For 2024-05-06T07:08 the first try takes 20 as the hour and finds no colon, so it counts
        // one part. The reset removes that wrong hour before the text is read again as a date and
        // time.
        parts = ValueTimestamp{};
        if (ReadDateTime(value, parts, true) < 5) return false;
      }
      break;
    }
    default:
      // Five parts reach from the year to the minute; seconds and fraction are optional.
      if (ReadDateTime(value, parts, true) < 5) return false;
      break;
  }
  AppendTimestampLiteral(settings.main_dialect, settings.usesmalldatetime, text, parts, field.DataType());
  return true;
}

// The first `length` UTF-16 units, without splitting a surrogate pair.
std::u16string_view CutToLength(std::u16string_view value, uint32_t length) {
  if (value.size() <= length) return value;
  size_t cut = length;
  // A high surrogate in the last kept place would lose its partner, so the cut moves back one
  // unit. With length 3, two letters followed by a pair are cut to the two letters.
  if (cut > 0 && value[cut - 1] >= 0xD800 && value[cut - 1] <= 0xDBFF) --cut;
  return value.substr(0, cut);
}

}  // namespace

bool AppendSqlLiteral(const FieldDefinition& field, const ColumnSettings& settings, std::u16string& text,
                      std::u16string_view value) {
  const uint8_t type = field.DataType();
  // Text types are handled before the test for an empty value, because an empty string is a real
  // value for them and must not become NULL or the default.
  if (data_type::IsTextType(type)) {
    if (type == data_type::kChar || type == data_type::kVarc) value = CutToLength(value, field.Length());
    AppendTextLiteral(settings.main_dialect, text, value);
    return true;
  }
  if (value.empty()) {
    if (!IsNotNullColumn(field)) {
      text.append(u"NULL");
      return true;
    }
    // Whether a default was written shows only in the growth of the text; if the size is
    // unchanged, the empty value is refused.
    const size_t before = text.size();
    AppendDefaultSql(field, settings, text, false);
    return text.size() != before;
  }
  switch (type) {
    case data_type::kNumKey:
    case data_type::kNumb:
    case data_type::kCurr:
      if (!IsNumber(value)) return false;
      text.append(value);
      return true;
    case data_type::kDate:
    case data_type::kTime:
    case data_type::kDateTime:
      return AppendTimestamp(field, settings, text, value);
    case data_type::kBool:
      if (EqualsIgnoringCase(value, u"true")) {
        AppendBoolLiteral(settings.main_dialect, text, true);
      } else if (EqualsIgnoringCase(value, u"false")) {
        AppendBoolLiteral(settings.main_dialect, text, false);
      } else {
        return false;
      }
      return true;
    default:
      // A binary value has no text form here.
      return false;
  }
}

}  // namespace vantorel

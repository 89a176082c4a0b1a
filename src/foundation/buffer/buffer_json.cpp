// The jsn form of JSON documents and the rows form of tables. The jsn form
// is written into blocks of up to 64 KiB, each one owned segment: a
// document of many small values would otherwise cost a segment (and for
// derived texts an allocation) per name, tag and value, which is several
// times the cost of writing the same document as JSON.
#include <QChar>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>

#include "foundation/buffer/buffer.h"
#include "foundation/encoding/csv_table.h"
#include "foundation/encoding/xml_escape.h"
#include "foundation/text/utf.h"

namespace NSquemot {
namespace {

// A block being filled, appended as one owned segment when done (rows).
class BlockWriter {
 public:
  explicit BlockWriter(size_t capacity) : block_(new char[capacity == 0 ? 1 : capacity]), end_(block_.get()) {}

  void Put(char c) { *end_++ = c; }
  void Put(std::string_view text) {
    std::memcpy(end_, text.data(), text.size());
    end_ += text.size();
  }
  char*& end() { return end_; }

  void AppendTo(Buffer& buffer) {
    char* end = end_;
    const auto capacity = static_cast<int64_t>(end - block_.get());
    buffer.AppendOwned(std::move(block_), capacity, end);
  }

 private:
  std::unique_ptr<char[]> block_;
  char* end_;
};

const char16_t* UnitsOf(const QString& text) { return reinterpret_cast<const char16_t*>(text.utf16()); }

bool IsDecimalDigit(char32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  return QChar::category(static_cast<uint>(cp)) == QChar::Number_DecimalDigit;
}

// The ranges of XML 1.0 (fifth edition) name characters above ASCII, less
// the combining ones a letter or digit never falls into. Some letters lie
// outside them (U+00AA, U+00B5, U+00BA): libxml2 refuses a name with one.
bool IsXmlNameRange(char32_t cp) {
  return (cp >= 0xC0 && cp <= 0xD6) || (cp >= 0xD8 && cp <= 0xF6) || (cp >= 0xF8 && cp <= 0x2FF) ||
         (cp >= 0x370 && cp <= 0x37D) || (cp >= 0x37F && cp <= 0x1FFF) || (cp >= 0x2070 && cp <= 0x218F) ||
         (cp >= 0x2C00 && cp <= 0x2FEF) || (cp >= 0x3001 && cp <= 0xD7FF) || (cp >= 0xF900 && cp <= 0xFDCF) ||
         (cp >= 0xFDF0 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0xEFFFF);
}

// The ASCII characters a name keeps: letters, decimal digits and "-_.".
constexpr std::array<bool, 128> MakeAsciiNameCharacters() {
  std::array<bool, 128> keeps{};
  for (unsigned char c = 'a'; c <= 'z'; ++c) keeps[c] = true;
  for (unsigned char c = 'A'; c <= 'Z'; ++c) keeps[c] = true;
  for (unsigned char c = '0'; c <= '9'; ++c) keeps[c] = true;
  for (unsigned char c : {'-', '_', '.'}) keeps[c] = true;
  return keeps;
}
constexpr std::array<bool, 128> kAsciiNameCharacters = MakeAsciiNameCharacters();

bool IsNameCharacter(char32_t cp) {
  if (cp < 0x80) return kAsciiNameCharacters[cp];
  return (QChar::isLetter(static_cast<uint>(cp)) || IsDecimalDigit(cp)) && IsXmlNameRange(cp);
}

bool StartsWithXml(const char16_t* key, size_t count) {
  if (count < 3) return false;
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
  return lower(key[0]) == u'x' && lower(key[1]) == u'm' && lower(key[2]) == u'l';
}

// How an ASCII character of a text is written: as it is, or as one of the
// replacements. A control other than TAB, LF and CR (which XML 1.0 does not
// allow, not even as a reference) is written "?", and so is NUL; in an
// attribute TAB and LF are references too, since a reader turns them into
// blanks otherwise.
enum Replacement : uint8_t {
  kAsIs,
  kLess,
  kGreater,
  kAmpersand,
  kQuote,
  kApostrophe,
  kReturn,
  kQuestion,
  kTab,
  kLineFeed
};
constexpr std::array<std::string_view, 10> kReplacements = {"",       "&lt;",     "&gt;", "&amp;",    "&quot;",
                                                            "&apos;", "&#x000D;", "?",    "&#x0009;", "&#x000A;"};
constexpr size_t kLongestReplacement = 8;

constexpr std::array<uint8_t, 128> MakeAsciiForms(bool attribute) {
  std::array<uint8_t, 128> forms{};
  for (size_t c = 0; c < 0x20; ++c) forms[c] = kQuestion;
  forms['\t'] = attribute ? kTab : kAsIs;
  forms['\n'] = attribute ? kLineFeed : kAsIs;
  forms['\r'] = kReturn;
  forms['<'] = kLess;
  forms['>'] = kGreater;
  forms['&'] = kAmpersand;
  forms['"'] = kQuote;
  forms['\''] = kApostrophe;
  return forms;
}
constexpr std::array<uint8_t, 128> kTextForms = MakeAsciiForms(false);
constexpr std::array<uint8_t, 128> kAttributeForms = MakeAsciiForms(true);

// Writes the jsn form into the free room of its own blocks at the end of a
// Buffer. Every write first makes sure of its room.
class JsnWriter {
 public:
  explicit JsnWriter(Buffer& buffer) : buffer_(buffer) {}
  JsnWriter(const JsnWriter&) = delete;
  JsnWriter& operator=(const JsnWriter&) = delete;

  void Members(const QJsonObject& object);
  bool Elements(const QJsonArray& array);
  bool Value(const QJsonValue& value);

  void Put(std::string_view text) {
    Reserve(text.size());
    std::memcpy(block_->end, text.data(), text.size());
    block_->end += text.size();
  }

 private:
  static constexpr size_t kFirstBlock = 4096;
  static constexpr size_t kLargestBlock = 65536;
  // Texts are escaped in runs of this many units, each with its room for
  // the longest replacement of every unit.
  static constexpr size_t kEscapeRun = 1024;

  // Room for `bytes` more at the end of the current block.
  void Reserve(size_t bytes) {
    if (block_ != nullptr && block_->Room() >= bytes) return;
    const size_t size = std::max(bytes, next_size_);
    next_size_ = std::min(next_size_ * 2, kLargestBlock);
    std::unique_ptr<char[]> block(new char[size]);
    char* start = block.get();
    block_ = buffer_.AppendOwned(std::move(block), static_cast<int64_t>(size), start);
  }
  const char* PutName(const char16_t* p, size_t count, bool& verbatim);
  void PutEscaped(const QString& text, bool attribute);
  char* EscapeRun(const char16_t* p, const char16_t* end, char* out, bool attribute);
  void PutNumber(double value);

  Buffer& buffer_;
  BufferSegment* block_ = nullptr;  // the block being filled, the Buffer's last segment
  size_t next_size_ = kFirstBlock;
};

// The element name of a member: a key that starts with a decimal digit, "-",
// "." or "xml" (any case) gets "_" in front; every character that is neither
// a letter nor a decimal digit nor one of "-_." becomes "_". An empty key,
// which would give no name at all, gives "_". Answers where the name starts,
// and in `verbatim` whether it is the key itself, all ASCII.
const char* JsnWriter::PutName(const char16_t* p, size_t count, bool& verbatim) {
  const char16_t* end = p + count;
  Reserve(count * 3 + 1);
  char* const name = block_->end;
  char* out = name;
  verbatim = false;
  if (p == end) {
    *out++ = '_';
    block_->end = out;
    return name;
  }
  const char16_t* probe = p;
  const char32_t first = DecodeUtf16(probe, end);
  const bool prefixed = IsDecimalDigit(first) || first == '-' || first == '.' || StartsWithXml(p, count);
  if (prefixed) *out++ = '_';
  bool ascii_kept = true;
  while (p < end) {
    if (*p < 0x80) {
      const bool kept = kAsciiNameCharacters[*p];
      ascii_kept = ascii_kept && kept;
      *out++ = kept ? static_cast<char>(*p) : '_';
      ++p;
      continue;
    }
    ascii_kept = false;
    const char32_t cp = DecodeUtf16(p, end);
    if (IsNameCharacter(cp)) {
      out += EncodeUtf8(cp, out);
    } else {
      *out++ = '_';
    }
  }
  block_->end = out;
  verbatim = !prefixed && ascii_kept;
  return name;
}

// One run of a text, escaped and as UTF-8, at `out`, which has room for the
// longest replacement of every unit. NUL, U+FFFE and U+FFFF, which no XML
// document may hold, escaped or not, are written "?".
char* JsnWriter::EscapeRun(const char16_t* p, const char16_t* end, char* out, bool attribute) {
  const std::array<uint8_t, 128>& forms = attribute ? kAttributeForms : kTextForms;
  while (p < end) {
    const char16_t unit = *p;
    if (unit < 0x80) {
      const uint8_t form = forms[unit];
      ++p;
      if (form == kAsIs) {
        *out++ = static_cast<char>(unit);
        continue;
      }
      const std::string_view replacement = kReplacements[form];
      std::memcpy(out, replacement.data(), replacement.size());
      out += replacement.size();
    } else if (unit == 0xFFFE || unit == 0xFFFF) {
      *out++ = '?';
      ++p;
    } else {
      out += EncodeUtf8(DecodeUtf16(p, end), out);
    }
  }
  return out;
}

// `text` escaped, as UTF-8, in one pass over its units.
void JsnWriter::PutEscaped(const QString& text, bool attribute) {
  const char16_t* p = UnitsOf(text);
  const char16_t* const end = p + text.size();
  while (p < end) {
    const char16_t* run_end = p + std::min(static_cast<size_t>(end - p), kEscapeRun);
    // A surrogate pair stays in one run.
    if (run_end < end && *(run_end - 1) >= 0xD800 && *(run_end - 1) <= 0xDBFF) ++run_end;
    Reserve(static_cast<size_t>(run_end - p) * kLongestReplacement);
    block_->end = EscapeRun(p, run_end, block_->end, attribute);
    p = run_end;
  }
}

// "%.16g" in the C locale, whatever the process locale. A whole number of
// at most 15 digits reads the same in that form as in plain decimal, which
// is several times cheaper to write; -0 keeps its sign the general way.
void JsnWriter::PutNumber(double value) {
  constexpr size_t kRoom = 32;
  constexpr double kWholeBound = 1e15;
  Reserve(kRoom);
  if (value > -kWholeBound && value < kWholeBound) {
    const auto whole = static_cast<int64_t>(value);
    if (static_cast<double>(whole) == value && (whole != 0 || !std::signbit(value))) {
      block_->end = std::to_chars(block_->end, block_->end + kRoom, whole).ptr;
      return;
    }
  }
  block_->end = std::to_chars(block_->end, block_->end + kRoom, value, std::chars_format::general, 16).ptr;
}

void JsnWriter::Members(const QJsonObject& object) {
  constexpr std::string_view kOriginalName = " orig-name=\"";
  for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
    const QString key = it.key();
    const char16_t* units = UnitsOf(key);
    const auto count = static_cast<size_t>(key.size());
    Put("<");
    // The end tag repeats the name from the block it was written to, which
    // stays where it is while the Buffer holds it.
    bool verbatim = false;
    const char* const name = PutName(units, count, verbatim);
    const auto name_length = static_cast<size_t>(block_->end - name);
    if (verbatim) {
      // Letters, digits and "-_." need no escaping: the attribute is the
      // name once more.
      Reserve(kOriginalName.size() + name_length + 1);
      char* out = block_->end;
      std::memcpy(out, kOriginalName.data(), kOriginalName.size());
      out += kOriginalName.size();
      std::memcpy(out, name, name_length);
      out += name_length;
      *out++ = '"';
      block_->end = out;
    } else {
      Put(kOriginalName);
      PutEscaped(key, true);
      Put("\"");
    }
    if (Value(it.value())) {
      Reserve(name_length + 3);
      char* out = block_->end;
      *out++ = '<';
      *out++ = '/';
      std::memcpy(out, name, name_length);
      out += name_length;
      *out++ = '>';
      block_->end = out;
    }
  }
}

bool JsnWriter::Elements(const QJsonArray& array) {
  bool any = false;
  for (const QJsonValue& item : array) {
    Put("<jsn:element");
    if (Value(item)) Put("</jsn:element>");
    any = true;
  }
  return any;
}

bool JsnWriter::Value(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::Null:
      Put(" type=\"null\"/>");
      return false;
    case QJsonValue::Bool:
      Put(value.toBool() ? std::string_view(" type=\"boolean\">true") : std::string_view(" type=\"boolean\">false"));
      return true;
    case QJsonValue::Double:
      Put(" type=\"number\">");
      PutNumber(value.toDouble());
      return true;
    case QJsonValue::String:
      Put(" type=\"string\">");
      PutEscaped(value.toString(), false);
      return true;
    case QJsonValue::Array: {
      const QJsonArray array = value.toArray();
      if (array.isEmpty()) {
        Put(" type=\"array\"/>");  // no item: the element closes itself
        return false;
      }
      Put(" type=\"array\">");
      (void)Elements(array);  // not empty
      return true;
    }
    case QJsonValue::Object:
      Put(" type=\"object\">");
      Members(value.toObject());
      return true;
    case QJsonValue::Undefined:
      break;
  }
  Put(" type=\"undef\"/>");
  return false;
}

}  // namespace

Buffer& Buffer::AppendJsonAsXml(const QJsonDocument& document, std::string_view root_name,
                                std::string_view root_attributes) {
  const bool is_array = document.isArray();
  if (!is_array && !document.isObject()) return *this;
  JsnWriter writer(*this);
  if (!root_name.empty()) {
    writer.Put("<");
    writer.Put(root_name);
    if (!root_attributes.empty()) {
      writer.Put(" ");
      writer.Put(root_attributes);
    }
    writer.Put(is_array ? " type=\"array\">" : " type=\"object\">");
  }
  if (is_array) {
    (void)writer.Elements(document.array());  // an empty root still gets its end tag
  } else {
    writer.Members(document.object());
  }
  if (!root_name.empty()) {
    writer.Put("</");
    writer.Put(root_name);
    writer.Put(">");
  }
  return *this;
}

void Buffer::AppendJsonMembers(const QJsonObject& object) { JsnWriter(*this).Members(object); }

bool Buffer::AppendJsonElements(const QJsonArray& array) { return JsnWriter(*this).Elements(array); }

bool Buffer::AppendJsonValue(const QJsonValue& value) { return JsnWriter(*this).Value(value); }

Buffer& Buffer::AppendRowsAsXml(const CsvTable& table) {
  constexpr std::string_view kColumn = " col";
  if (table.cells == nullptr && table.columns != 0) return *this;  // a table that did not parse
  for (uint64_t row = 0; row < table.rows; ++row) {
    char* const* cells = table.cells + row * table.columns;
    size_t capacity = 6;  // "<row" and "/>"
    for (uint64_t column = 0; column < table.columns; ++column) {
      const auto length = static_cast<int64_t>(std::strlen(cells[column]));
      capacity += kColumn.size() + 20 + 3 + static_cast<size_t>(XmlEscapeTo(cells[column], length, nullptr, true));
    }
    BlockWriter out(capacity);
    out.Put("<row");
    for (uint64_t column = 0; column < table.columns; ++column) {
      out.Put(kColumn);
      out.end() = std::to_chars(out.end(), out.end() + 20, column + 1).ptr;
      out.Put("=\"");
      out.end() += XmlEscapeTo(cells[column], static_cast<int64_t>(std::strlen(cells[column])), out.end(), true);
      out.Put('"');
    }
    out.Put("/>");
    out.AppendTo(*this);
  }
  return *this;
}

}  // namespace NSquemot

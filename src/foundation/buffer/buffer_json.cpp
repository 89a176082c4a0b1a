// The jsn form of JSON documents and the rows form of tables. Fixed pieces
// (type attributes, array item tags, the root's end) are appended by
// reference; what derives from the document (names, escaped texts, numbers)
// is written once into a block of its own.
#include <QChar>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <charconv>
#include <cstring>
#include <memory>
#include <string_view>

#include "foundation/buffer/buffer.h"
#include "foundation/encoding/csv_table.h"
#include "foundation/encoding/xml_escape.h"
#include "foundation/text/utf.h"

namespace NSquemot {
namespace {

// A block being filled, appended as one owned segment when done.
class BlockWriter {
 public:
  explicit BlockWriter(size_t capacity) : block_(new char[capacity == 0 ? 1 : capacity]), end_(block_.get()) {}

  void Put(char c) { *end_++ = c; }
  void Put(std::string_view text) {
    std::memcpy(end_, text.data(), text.size());
    end_ += text.size();
  }
  void PutCodePoint(char32_t cp) { end_ += EncodeUtf8(cp, end_); }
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

// One code point; a lone surrogate stands for U+FFFD.
char32_t NextCodePoint(const char16_t*& p, const char16_t* end) {
  const char16_t unit = *p++;
  if (unit < 0xD800 || unit > 0xDFFF) return unit;
  if (unit <= 0xDBFF && p < end && *p >= 0xDC00 && *p <= 0xDFFF) {
    const char16_t low = *p++;
    return 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00);
  }
  return 0xFFFD;
}

bool IsDecimalDigit(char32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  return QChar::category(static_cast<uint>(cp)) == QChar::Number_DecimalDigit;
}

bool IsNameCharacter(char32_t cp) {
  if (cp < 0x80) {
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '-' || cp == '_' ||
           cp == '.';
  }
  return QChar::isLetter(static_cast<uint>(cp)) || IsDecimalDigit(cp);
}

bool StartsWithXml(const char16_t* key, size_t count) {
  if (count < 3) return false;
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
  return lower(key[0]) == u'x' && lower(key[1]) == u'm' && lower(key[2]) == u'l';
}

// The element name of a member: a key that starts with a decimal digit, "-",
// "." or "xml" (any case) gets "_" in front; every character that is neither
// a letter nor a decimal digit nor one of "-_." becomes "_". An empty key,
// which would give no name at all, gives "_".
void PutElementName(BlockWriter& out, const QString& key) {
  const char16_t* p = UnitsOf(key);
  const char16_t* end = p + key.size();
  if (p == end) {
    out.Put('_');
    return;
  }
  const char16_t* probe = p;
  const char32_t first = NextCodePoint(probe, end);
  if (IsDecimalDigit(first) || first == '-' || first == '.' || StartsWithXml(p, key.size())) out.Put('_');
  while (p < end) {
    const char32_t cp = NextCodePoint(p, end);
    if (IsNameCharacter(cp)) {
      out.PutCodePoint(cp);
    } else {
      out.Put('_');
    }
  }
}

// An escaped text as UTF-8. In an attribute TAB and LF are written as
// character references too: a reader turns them into blanks otherwise.
void PutEscaped(BlockWriter& out, const QString& escaped, bool attribute) {
  const char16_t* p = UnitsOf(escaped);
  const char16_t* end = p + escaped.size();
  while (p < end) {
    const char32_t cp = NextCodePoint(p, end);
    if (attribute && cp == '\t') {
      out.Put("&#x0009;");
    } else if (attribute && cp == '\n') {
      out.Put("&#x000A;");
    } else {
      out.PutCodePoint(cp);
    }
  }
}

// Bytes the UTF-8 form of `units` escaped UTF-16 units can take at most: 3
// per unit, 8 for TAB and LF in an attribute.
size_t EscapedCapacity(const QString& escaped, bool attribute) {
  return static_cast<size_t>(escaped.size()) * (attribute ? 8 : 3);
}

// "%.16g" in the C locale, whatever the process locale.
void AppendNumber(Buffer& buffer, double value) {
  BlockWriter out(32);
  out.end() = std::to_chars(out.end(), out.end() + 32, value, std::chars_format::general, 16).ptr;
  out.AppendTo(buffer);
}

void AppendString(Buffer& buffer, const QString& text) {
  QString escaped = text;
  XmlEscapeQString(escaped);
  if (escaped.isEmpty()) return;
  BlockWriter out(EscapedCapacity(escaped, false));
  PutEscaped(out, escaped, false);
  out.AppendTo(buffer);
}

}  // namespace

Buffer& Buffer::AppendJsonAsXml(const QJsonDocument& document, std::string_view root_name,
                                std::string_view root_attributes) {
  const bool is_array = document.isArray();
  if (!is_array && !document.isObject()) return *this;
  if (!root_name.empty()) {
    BlockWriter start(root_name.size() + root_attributes.size() + 2);
    start.Put('<');
    start.Put(root_name);
    if (!root_attributes.empty()) {
      start.Put(' ');
      start.Put(root_attributes);
    }
    start.AppendTo(*this);
    AppendText(is_array ? " type=\"array\">" : " type=\"object\">");
  }
  if (is_array) {
    (void)AppendJsonElements(document.array());  // an empty root still gets its end tag
  } else {
    AppendJsonMembers(document.object());
  }
  if (!root_name.empty()) {
    BlockWriter end(root_name.size() + 3);
    end.Put("</");
    end.Put(root_name);
    end.Put('>');
    end.AppendTo(*this);
  }
  return *this;
}

void Buffer::AppendJsonMembers(const QJsonObject& object) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    const QString key = it.key();
    QString escaped_key = key;
    XmlEscapeQString(escaped_key);
    const size_t name_capacity = static_cast<size_t>(key.size()) * 3 + 1;
    BlockWriter start(name_capacity + EscapedCapacity(escaped_key, true) + 14);
    start.Put('<');
    char* name = start.end();
    PutElementName(start, key);
    const std::string_view name_bytes(name, static_cast<size_t>(start.end() - name));
    start.Put(" orig-name=\"");
    PutEscaped(start, escaped_key, true);
    start.Put('"');
    // The end tag is formed before the start block goes to the Buffer.
    BlockWriter end_tag(name_bytes.size() + 3);
    end_tag.Put("</");
    end_tag.Put(name_bytes);
    end_tag.Put('>');
    start.AppendTo(*this);
    if (AppendJsonValue(it.value())) end_tag.AppendTo(*this);
  }
}

bool Buffer::AppendJsonElements(const QJsonArray& array) {
  bool any = false;
  for (const QJsonValue& item : array) {
    AppendText("<jsn:element");
    if (AppendJsonValue(item)) AppendText("</jsn:element>");
    any = true;
  }
  return any;
}

bool Buffer::AppendJsonValue(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::Null:
      AppendText(" type=\"null\"/>");
      return false;
    case QJsonValue::Bool:
      AppendText(" type=\"boolean\">");
      AppendText(value.toBool() ? "true" : "false");
      return true;
    case QJsonValue::Double:
      AppendText(" type=\"number\">");
      AppendNumber(*this, value.toDouble());
      return true;
    case QJsonValue::String:
      AppendText(" type=\"string\">");
      AppendString(*this, value.toString());
      return true;
    case QJsonValue::Array:
      AppendText(" type=\"array\">");
      if (AppendJsonElements(value.toArray())) return true;
      // No item: the start tag just written closes itself instead.
      RemoveLastSegment();
      AppendText(" type=\"array\"/>");
      return false;
    case QJsonValue::Object:
      AppendText(" type=\"object\">");
      AppendJsonMembers(value.toObject());
      return true;
    case QJsonValue::Undefined:
      break;
  }
  AppendText(" type=\"undef\"/>");
  return false;
}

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

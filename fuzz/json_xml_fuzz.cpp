// JSON from any bytes, written in the jsn form, parsed by the DOM and read
// back: the document that comes back equals the one that went in, apart from
// what the escaping and the DOM lose by design:
// - control characters other than TAB, LF and CR become "?" (in keys too,
//   where two keys can then fall together: the later wins);
// - NUL, U+FFFE and U+FFFF, which are no XML characters, become "?" too;
// - a string of spaces only (any Unicode space) comes back empty (the DOM
//   drops such text);
// - an unpaired surrogate comes back as U+FFFD;
// - nesting past the reader's cap fails the whole conversion;
// - a key holding a letter outside the Basic Multilingual Plane keeps it in
//   the element name, which XML 1.0 (fifth edition) and libxml2 accept but
//   Qt's DOM refuses: such a text need not parse;
// - numbers agree to 16 significant digits.
#include <sanitizer/lsan_interface.h>

#include <QDomDocument>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "foundation/buffer/buffer.h"
#include "foundation/encoding/action_namespaces.h"
#include "foundation/encoding/json_xml.h"
#include "fuzz_expect.h"

namespace {

bool IsUnrepresentable(char16_t unit) { return unit == 0 || unit == 0xFFFE || unit == 0xFFFF; }

// The text as the jsn form gives it back.
void Expected(const QString& text, QString& out) {
  out.clear();
  out.reserve(text.size());
  for (int i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i].unicode();
    if (IsUnrepresentable(unit)) {
      out.append(QLatin1Char('?'));
    } else if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1].unicode() >= 0xDC00 &&
               text[i + 1].unicode() <= 0xDFFF) {
      out.append(text[i]).append(text[i + 1]);
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      out.append(QChar(0xFFFD));
    } else if (unit < 0x20 && unit != u'\t' && unit != u'\n' && unit != u'\r') {
      out.append(QLatin1Char('?'));
    } else {
      out.append(text[i]);
    }
  }
}

bool HasAstralLetter(const QString& key) {
  for (int i = 0; i + 1 < key.size(); ++i) {
    if (key[i].isHighSurrogate() && key[i + 1].isLowSurrogate() &&
        QChar::isLetter(QChar::surrogateToUcs4(key[i], key[i + 1]))) {
      return true;
    }
  }
  return false;
}

// Qt's DOM drops a text that simplifies to nothing, which counts every
// Unicode space (U+00A0 among them), not XML's four blanks alone.
bool Blank(const QString& text) {
  for (QChar c : text) {
    if (!c.isSpace()) return false;
  }
  return true;
}

std::string Digits16(double value) {
  char digits[32];
  return std::string(digits, std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 16).ptr);
}

// Levels of arrays and objects, the value's own included; -1 when the value
// holds a name the DOM refuses.
int Depth(const QJsonValue& value) {
  if (value.isString()) return 0;
  int deepest = 0;
  if (value.isArray()) {
    const QJsonArray array = value.toArray();
    for (const QJsonValue& item : array) {
      const int depth = Depth(item);
      if (depth < 0) return -1;
      deepest = std::max(deepest, depth);
    }
    return deepest + 1;
  }
  if (value.isObject()) {
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
      if (HasAstralLetter(it.key())) return -1;
      const int depth = Depth(it.value());
      if (depth < 0) return -1;
      deepest = std::max(deepest, depth);
    }
    return deepest + 1;
  }
  return 0;
}

bool Same(const QJsonValue& sent, const QJsonValue& back);

bool SameObject(const QJsonObject& sent, const QJsonObject& back) {
  // Keys that fall together keep the later value, as the reader does.
  QJsonObject expected;
  for (auto it = sent.begin(); it != sent.end(); ++it) {
    QString key;
    Expected(it.key(), key);
    expected.insert(key, it.value());
  }
  if (expected.size() != back.size()) return false;
  for (auto it = expected.begin(); it != expected.end(); ++it) {
    if (!back.contains(it.key()) || !Same(it.value(), back.value(it.key()))) return false;
  }
  return true;
}

bool Same(const QJsonValue& sent, const QJsonValue& back) {
  switch (sent.type()) {
    case QJsonValue::String: {
      if (!back.isString()) return false;
      QString expected;
      Expected(sent.toString(), expected);
      return back.toString() == expected || (Blank(expected) && back.toString().isEmpty());
    }
    case QJsonValue::Double: {
      // Sixteen digits are written, and a number comes back as what they
      // read as: 1.0000000000000001e+23 is written "1e+23", which reads as
      // the double nearest 1e23, whose own sixteen digits differ.
      const std::string written = Digits16(sent.toDouble());
      double read = 0.0;
      (void)std::from_chars(written.data(), written.data() + written.size(), read);
      return back.isDouble() && Digits16(read) == Digits16(back.toDouble());
    }
    case QJsonValue::Array: {
      if (!back.isArray()) return false;
      const QJsonArray a = sent.toArray();
      const QJsonArray b = back.toArray();
      if (a.size() != b.size()) return false;
      for (int i = 0; i < a.size(); ++i) {
        if (!Same(a[i], b[i])) return false;
      }
      return true;
    }
    case QJsonValue::Object:
      return back.isObject() && SameObject(sent.toObject(), back.toObject());
    default:
      return sent == back;
  }
}

}  // namespace

// Debian's Qt 5.15 parser leaks a block for every repeated key of an object;
// what it allocates is left out of the leak check, the conversion's is not.
QJsonDocument ParseJson(const uint8_t* data, size_t size) {
  __lsan_disable();
  QJsonDocument document =
      QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)));
  __lsan_enable();
  return document;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QJsonDocument sent = ParseJson(data, size);
  if (!sent.isArray() && !sent.isObject()) return 0;
  const QJsonValue root = sent.isArray() ? QJsonValue(sent.array()) : QJsonValue(sent.object());
  const int depth = Depth(root);

  NSquemot::Buffer buffer;
  buffer.AppendJsonAsXml(sent, "jsn:root", NSquemot::kJsnNamespaceDeclaration);
  std::string xml;
  buffer.MoveToStdString(xml);
  QDomDocument dom;
  const bool parsed = dom.setContent(QByteArray::fromStdString(xml), true);
  if (depth < 0) return 0;  // a name the DOM refuses
  Expect(parsed, "the jsn form is no XML the DOM reads");

  const QJsonDocument back = NSquemot::XmlToJson(dom.documentElement(), nullptr);
  if (depth > NSquemot::kMaxJsonXmlDepth) {
    Expect(back.isNull(), "nesting past the cap converted");
    return 0;
  }
  Expect(!back.isNull(), "the jsn form did not convert back");
  const QJsonValue returned = back.isArray() ? QJsonValue(back.array()) : QJsonValue(back.object());
  if (!Same(root, returned)) {
    (void)std::fprintf(stderr, "sent %s\nxml  %s\nback %s\n", sent.toJson(QJsonDocument::Compact).constData(),
                       xml.c_str(), back.toJson(QJsonDocument::Compact).constData());
    Expect(false, "the document came back changed");
  }
  return 0;
}

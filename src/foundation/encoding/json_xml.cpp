/*
 * Turns an XML tree into JSON by mutual recursion: XmlToJson settles whether the top is an array
 * or an object, the array and object readers walk sibling elements, and JsonValueFromXml reads
 * each one and descends again for nested structures. Unless null is declared, EvaluateContent
 * first infers a type from the content, and the declared type then confirms, converts or rejects
 * it. A false passes straight up and ends the whole read. The opposite direction, JsonToXmlText,
 * leaves the writing to Buffer.
 */
#include "foundation/encoding/json_xml.h"

#include <QDomElement>
#include <QDomNode>
#include <QString>
#include <charconv>
#include <cmath>
#include <string>

#include "foundation/buffer/buffer.h"
#include "foundation/encoding/action_namespaces.h"
#include "foundation/encoding/inner_xml.h"
#include "foundation/log/general_log.h"

namespace NSquemot {
namespace {

// Indexed by JsonXmlType, so the order has to follow that enum.
constexpr const char* kTypeNames[] = {"undef", "null", "array", "object", "number", "boolean", "string"};

const QString& ArrayItemName() {
  static const QString name = QStringLiteral("jsn:element");
  return name;
}

bool IsArrayItem(const QDomElement& element) { return element.nodeName() == ArrayItemName(); }

int DeclaredType(const QDomElement& element) { return JsonTypeFromName(element.attribute(QStringLiteral("type"))); }

// The text as a JSON number: the whole trimmed text is a decimal number
// (a leading "+" allowed) with a finite value. "inf", "nan" and hexadecimal
// forms stay text, as JSON has no such numbers.
bool ParseNumber(const QString& text, double& value) {
  const QChar* from = text.constData();
  const QChar* to = from + text.size();
  while (from < to && from->isSpace()) ++from;
  while (to > from && (to - 1)->isSpace()) --to;
  // from_chars takes no leading plus, so it is stepped over here; the check after it keeps "+-5"
  // from passing as -5.
  if (from < to && *from == QLatin1Char('+')) {
    ++from;
    if (from < to && *from == QLatin1Char('-')) return false;
  }
  if (from == to) return false;
  const char16_t lead = from->unicode();
  if (lead != u'-' && lead != u'.' && (lead < u'0' || lead > u'9')) return false;  // "inf", "nan"
  // Only ASCII can be part of a number; copy it to bytes for from_chars.
  std::string bytes(static_cast<size_t>(to - from), '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char16_t unit = from[i].unicode();
    if (unit >= 0x80) return false;
    bytes[i] = static_cast<char>(unit);
  }
  const char* end = bytes.data() + bytes.size();
  const auto [stop, error] = std::from_chars(bytes.data(), end, value, std::chars_format::general);
  // Comparing stop with end refuses trailing text: "12px" parses as 12 but stays a string.
  return error == std::errc() && stop == end && std::isfinite(value);
}

// UTF-8 of `text`, cut at a character boundary to at most kMaxJsonXmlDetail
// bytes.
std::string LogDetail(const QString& text) {
  std::string detail = text.toStdString();
  if (detail.size() > kMaxJsonXmlDetail) {
    // detail[cut] is the first byte dropped. While it is a continuation byte the cut would split a
    // character, so it moves back to the lead byte: with a three-byte character at bytes 2045 to
    // 2047, the cut goes from 2047 to 2045.
    size_t cut = kMaxJsonXmlDetail;
    while (cut > 0 && (static_cast<unsigned char>(detail[cut]) & 0xC0) == 0x80) --cut;
    detail.resize(cut);
  }
  return detail;
}

void LogName(GeneralLog* log, uint32_t id, const QString& name) {
  if (log != nullptr) (void)log->LogText(id, LogDetail(name).c_str());
}

// "Prvek: NAME, Pozadovan: DECLARED, Vyhodnocen: FOUND, Hodnota: VALUE".
void LogMismatch(GeneralLog* log, const QDomElement& element, int declared, int found, const QString& value) {
  if (log == nullptr) return;
  const QString detail = QStringLiteral("Prvek: ") + element.nodeName() + QStringLiteral(", Pozadovan: ") +
                         QLatin1String(JsonTypeName(declared)) + QStringLiteral(", Vyhodnocen: ") +
                         QLatin1String(JsonTypeName(found)) + QStringLiteral(", Hodnota: ") + value;
  (void)log->LogText(kMsgJsonTypeMismatch, LogDetail(detail).c_str());
}

// What an element's content says it is.
struct Content {
  int type = kJsonNull;
  bool sense = false;  // the value as a boolean
  double number = 0;
  QString text;       // the text node's text
  QDomElement first;  // where an array or object starts
};

// The first child that is not a comment decides alone, so text ahead of an element makes the value
// text. An element without content, or with an empty text, keeps the defaults of Content: null,
// false and 0. False is answered for another kind of node, such as a processing instruction.
[[nodiscard]] bool EvaluateContent(const QDomElement& element, Content& content, GeneralLog* log) {
  QDomNode child = element.firstChild();
  while (!child.isNull() && child.isComment()) child = child.nextSibling();
  if (child.isNull()) return true;
  if (child.isText()) {  // CDATA sections are text nodes too
    content.text = child.nodeValue();
    if (content.text.isEmpty()) return true;
    // The number test ignores surrounding spaces, while true and false must match the whole text:
    // " 12 " is a number, " true " a string.
    if (ParseNumber(content.text, content.number)) {
      content.type = kJsonNumber;
      content.sense = content.number != 0;
    } else if (content.text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) {
      content.type = kJsonBoolean;
    } else if (content.text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) {
      content.type = kJsonBoolean;
      content.sense = true;
    } else {
      content.type = kJsonString;
      content.sense = true;
    }
    return true;
  }
  if (child.isElement()) {
    content.first = child.toElement();
    content.type = IsArrayItem(content.first) ? kJsonArray : kJsonObject;
    return true;
  }
  LogName(log, kMsgJsonUnexpectedNode, child.nodeName());
  return false;
}

}  // namespace

int JsonTypeFromName(const QString& name) {
  for (int type = kJsonNull; type <= kJsonString; ++type) {
    if (name == QLatin1String(kTypeNames[type])) return type;
  }
  return kJsonNone;
}

const char* JsonTypeName(int type) { return type >= kJsonNull && type <= kJsonString ? kTypeNames[type] : "undef"; }

bool JsonValueFromXml(const QDomElement& element, QJsonValue& value, int declared, GeneralLog* log, int depth) {
  // A declared null wins over the content, which is not even looked at.
  if (declared == kJsonNull) {
    value = QJsonValue(QJsonValue::Null);
    return true;
  }
  Content content;
  if (!EvaluateContent(element, content, log)) return false;
  const int found = content.type;
  int type = found;
  if (declared != kJsonNone && declared != found) {
    switch (declared) {
      case kJsonArray:
      case kJsonObject:
      case kJsonNumber:
        // Nothing is converted to these three types: "12" declared as an array fails, and so does
        // "abc" declared as a number.
        if (found != kJsonNull) {
          const bool structured = found == kJsonArray || found == kJsonObject;
          LogMismatch(log, element, declared, found, structured ? InnerXml(element) : content.text);
          return false;
        }
        // Content still holds its defaults here, so the second switch builds the empty value from
        // a null first element or a zero number.
        type = declared;  // an empty element: [], {} or 0
        break;
      case kJsonString:
        if (found == kJsonArray || found == kJsonObject) {
          value = InnerXml(element);  // an XML fragment travels as a string
        } else {
          // The text is taken as written, so a declared string keeps "007" where inference would
          // give the number 7.
          value = content.text;
        }
        return true;
      case kJsonBoolean:
        // A number is true when it is not zero, and other text is true unless it reads false; an
        // empty element gives false.
        value = content.sense && found != kJsonArray && found != kJsonObject;
        return true;
      default:
        break;
    }
  }
  switch (type) {
    case kJsonArray:
    case kJsonObject: {
      // Tested for arrays and objects only, so scalars held by level 512 are still read, while a
      // further array there is refused even when empty.
      if (depth >= kMaxJsonXmlDepth) {
        LogName(log, kMsgJsonTypeMismatch, element.nodeName());
        return false;
      }
      if (type == kJsonArray) {
        // Filled locally and stored only once complete, so a failure deeper down leaves value as
        // it was.
        QJsonArray array;
        if (!content.first.isNull() && !JsonArrayFromXml(content.first, array, log, depth + 1)) return false;
        value = array;
      } else {
        QJsonObject object;
        if (!content.first.isNull() && !JsonObjectFromXml(content.first, object, log, depth + 1)) return false;
        value = object;
      }
      return true;
    }
    case kJsonNumber:
      value = content.number;
      return true;
    case kJsonBoolean:
      value = content.sense;
      return true;
    case kJsonString:
      value = content.text;
      return true;
    default:
      value = QJsonValue(QJsonValue::Null);
      return true;
  }
}

bool JsonArrayFromXml(const QDomElement& first, QJsonArray& array, GeneralLog* log, int depth) {
  // nextSiblingElement steps over text and comments between the items.
  for (QDomElement item = first; !item.isNull(); item = item.nextSiblingElement()) {
    if (!IsArrayItem(item)) {
      LogName(log, kMsgJsonUnexpectedElement, item.nodeName());
      return false;
    }
    QJsonValue value;
    if (!JsonValueFromXml(item, value, DeclaredType(item), log, depth)) return false;
    array.append(value);
  }
  return true;
}

bool JsonObjectFromXml(const QDomElement& first, QJsonObject& object, GeneralLog* log, int depth) {
  static const QString kOrigName = QStringLiteral("orig-name");
  for (QDomElement member = first; !member.isNull(); member = member.nextSiblingElement()) {
    if (IsArrayItem(member)) {
      if (log != nullptr) (void)log->LogText(kMsgJsonUnexpectedElement, "jsn:element");
      return false;
    }
    QJsonValue value;
    if (!JsonValueFromXml(member, value, DeclaredType(member), log, depth)) return false;
    // attributeNode tells a missing attribute from an empty one: the first falls back to the
    // element name, the second gives an empty key. When a key occurs twice the later value stays,
    // because insert replaces.
    const QDomAttr key = member.attributeNode(kOrigName);
    object.insert(key.isNull() ? member.nodeName() : key.value(), value);
  }
  return true;
}

QJsonDocument XmlToJson(const QDomElement& element, GeneralLog* log) {
  // Text ahead of the first child element is skipped here, unlike in EvaluateContent, where
  // leading text decides.
  const QDomElement first = element.firstChildElement();
  const int declared = DeclaredType(element);
  // A QJsonDocument has an array or an object at its top, so a declared scalar cannot be answered.
  if (declared == kJsonNumber || declared == kJsonBoolean || declared == kJsonString) {
    LogName(log, kMsgJsonTypeMismatch, element.nodeName());
    return {};
  }
  if (first.isNull()) {
    if (declared == kJsonObject) return QJsonDocument(QJsonObject());
    if (declared == kJsonArray) return QJsonDocument(QJsonArray());
    return {};
  }
  if (declared == kJsonNull) return {};
  // The first child settles the kind for the whole document; the reader called afterwards refuses
  // a sibling of the other kind.
  if (!IsArrayItem(first)) {
    if (declared == kJsonArray) {
      LogMismatch(log, element, kJsonArray, kJsonObject, InnerXml(element));
      return {};
    }
    QJsonObject object;
    if (!JsonObjectFromXml(first, object, log, 1)) return {};
    return QJsonDocument(object);
  }
  if (declared == kJsonObject) {
    LogMismatch(log, element, kJsonObject, kJsonArray, InnerXml(element));
    return {};
  }
  QJsonArray array;
  if (!JsonArrayFromXml(first, array, log, 1)) return {};
  return QJsonDocument(array);
}

uint64_t JsonToXmlText(std::unique_ptr<char[]>& text, const QJsonDocument& document) {
  // Released first, so no earlier text survives when the document yields nothing.
  text.reset();
  Buffer buffer;
  buffer.AppendJsonAsXml(document, "jsn:root", kJsnNamespaceDeclaration);
  if (buffer.Available() == 0) return 0;
  return buffer.CopyToCharArray(&text, true);
}

}  // namespace NSquemot

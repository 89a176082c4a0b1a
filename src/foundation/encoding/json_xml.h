#pragma once
// Reading the jsn form back into JSON. The jsn form writes a JSON document as
// XML: an object member becomes an element named after its key (the key itself
// in "orig-name"), an array item a "jsn:element", and every element records
// its JSON type in "type" (Buffer::AppendJsonAsXml writes it). Reading accepts
// elements without "type" too and infers the type from the content.
//
// Every failure answers false (or a null document) and, when a log is given,
// logs one of the messages below; nothing partial is ever answered. Nesting
// is bounded (kMaxJsonXmlDepth), so a hostile document cannot exhaust the
// stack of a connection worker.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <cstddef>
#include <cstdint>
#include <memory>

class QDomElement;
class QString;

namespace NSquemot {

class GeneralLog;

// An array holds an element not named "jsn:element", or an object holds one
// so named; the detail is the offending name.
inline constexpr uint32_t kMsgJsonUnexpectedElement = 1002110;
// A value's first child is neither text nor an element; the detail is that
// node's name.
inline constexpr uint32_t kMsgJsonUnexpectedNode = 1002111;
// A declared type does not fit the content ("Prvek: ..., Pozadovan: ...,
// Vyhodnocen: ..., Hodnota: ..."), the top element declares a scalar (the
// detail is its name), or the nesting is too deep (the detail is the name of
// the element that would open the next level).
inline constexpr uint32_t kMsgJsonTypeMismatch = 1002112;

// Levels of arrays and objects the reader accepts; the document's top array
// or object is level 1.
inline constexpr int kMaxJsonXmlDepth = 512;
// Longest detail of a type mismatch, in bytes: the element's inner XML can be
// a whole document, and the detail is a log line.
inline constexpr size_t kMaxJsonXmlDetail = 2047;

// Type codes of the reading side. 0 stands for no "type" attribute, "undef"
// and any unknown name alike.
enum JsonXmlType : int {
  kJsonNone = 0,
  kJsonNull = 1,
  kJsonArray = 2,
  kJsonObject = 3,
  kJsonNumber = 4,
  kJsonBoolean = 5,
  kJsonString = 6,
};

// "null", "array", "object", "number", "boolean", "string" give 1 to 6; every
// other text gives 0.
int JsonTypeFromName(const QString& name);
// 1 to 6 give their names; anything else "undef".
const char* JsonTypeName(int type);

// The document read from the children of `element` (its own name does not
// matter, only its "type" and its children). Null on failure, and also for an
// element without child elements that declares neither array nor object.
QJsonDocument XmlToJson(const QDomElement& element, GeneralLog* log);

// `first` and its following sibling elements as the items of `array`, or as
// the members of `object`; `depth` is the level of that array or object.
[[nodiscard]] bool JsonArrayFromXml(const QDomElement& first, QJsonArray& array, GeneralLog* log, int depth = 1);
[[nodiscard]] bool JsonObjectFromXml(const QDomElement& first, QJsonObject& object, GeneralLog* log, int depth = 1);
// One element read as a value of the declared type (0: as its content
// says). `depth` is the level of the array or object that holds it.
[[nodiscard]] bool JsonValueFromXml(const QDomElement& element, QJsonValue& value, int declared, GeneralLog* log,
                                    int depth = 1);

// The jsn form of `document` under the root "jsn:root" (declaring the jsn
// prefix) as one new NUL-terminated UTF-8 array in `text` (what it held is
// freed); answers its length. A document holding neither an object nor an
// array gives no text: `text` is left null and the answer is 0.
uint64_t JsonToXmlText(std::unique_ptr<char[]>& text, const QJsonDocument& document);

}  // namespace NSquemot

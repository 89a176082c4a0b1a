#include "services/service_response.h"

#include <QByteArray>
#include <QDomDocument>
#include <QDomElement>
#include <QJsonDocument>
#include <QString>
#include <optional>
#include <string>

#include "foundation/buffer/buffer.h"
#include "foundation/encoding/action_namespaces.h"
#include "foundation/encoding/json_xml.h"
#include "foundation/log/general_log.h"
#include "services/inherited_namespaces.h"
#include "services/located_element.h"
#include "services/service_registry.h"
#include "services/soap_service.h"
#include "web/request/api_path.h"
#include "web/request/http_request.h"

namespace vantorel {
namespace {

constexpr char kSomethingFailed[] = "Something failed.";
constexpr char kJsonConversionFailed[] = "Conversion to JSON failed.";
constexpr uint16_t kFaultStatus = 500;
// Characters of a refused value that its message shows.
constexpr int kShownValueLength = 64;

enum class AnswerKind { kHttp, kSoap, kJson, kXml, kEmpty, kOther };

AnswerKind KindOfNamespace(std::string_view uri) {
  if (uri == NSquemot::kSoapEnvelopeNamespace) return AnswerKind::kSoap;
  const std::string_view common = NSquemot::kActionsNamespace;
  if (!uri.starts_with(common)) return AnswerKind::kOther;
  const std::string_view path = uri.substr(common.size());
  if (path == "http") return AnswerKind::kHttp;
  if (path == "json" || path == "jsonwsp" || path == "jsonrpc") return AnswerKind::kJson;
  if (path == "xml") return AnswerKind::kXml;
  if (path == "empty") return AnswerKind::kEmpty;
  return AnswerKind::kOther;
}

std::string LowerNamespace(const QDomElement& element) {
  return element.isNull() ? std::string() : element.namespaceURI().toLower().toStdString();
}

void DefaultContentType(HttpRequest* request, const char* type) {
  if (request != nullptr && request->reply_type.empty()) request->reply_type = type;
}

// The bytes [from, to) of the answer text as the body: the output takes the
// text over and reads only that part of it.
void AppendSlice(NSquemot::Buffer& output, ServiceResponseText& text, size_t from, size_t to) {
  if (to <= from || text.bytes == nullptr) return;
  char* start = text.bytes.get();
  NSquemot::BufferSegment* segment = output.AppendOwned(std::move(text.bytes), static_cast<int64_t>(to), start + to);
  segment->read = start + from;
  text.length = 0;
}

// What lies inside the document's root element, markup and entities as
// written.
void AppendRootContent(NSquemot::Buffer& output, ServiceResponseText& text) {
  const std::optional<LocatedElement> root = LocateElement(text.view(), 0);
  if (root) AppendSlice(output, text, root->tag_end, root->content_end);
}

// How many elements come before `element` in document order.
size_t ElementOrdinal(const QDomElement& element) {
  size_t ordinal = 0;
  QDomElement at = element.ownerDocument().documentElement();
  while (!at.isNull() && at != element) {
    QDomElement next = at.firstChildElement();
    for (QDomElement up = at; next.isNull() && !up.isNull(); up = up.parentNode().toElement()) {
      next = up.nextSiblingElement();
    }
    at = next;
    ++ordinal;
  }
  return ordinal;
}

// A fault in place of the body, written only for a service's own answer.
void WriteEncodingFault(NSquemot::Buffer& output, SoapService* service, const char* reason, uint8_t outcome,
                        ProtocolFormat format, HttpRequest* request) {
  if (service == nullptr) return;
  NSquemot::Buffer emptied_answer;
  service->WriteFault(output, false, reason, nullptr, format, request, emptied_answer, kFaultStatus);
  if (request != nullptr && request->api_path != nullptr) request->api_path->SetStatus(outcome);
}

// `element` copied as text from its start tag to its end tag; after the
// qualified name come the declarations it inherits when `inherit` is set.
// An element written as one empty tag, or none, is a failure.
bool CopyElement(NSquemot::Buffer& output, const QDomElement& element, ServiceResponseText& text, bool inherit,
                 ProtocolFormat format, HttpRequest* request, SoapService* service) {
  std::optional<LocatedElement> span;
  if (!element.isNull()) span = LocateElement(text.view(), ElementOrdinal(element));
  if (!span || span->empty_tag) {
    WriteEncodingFault(output, service, kSomethingFailed, kOutcomeBodyNotExtracted, format, request);
    DefaultContentType(request, "text/xml");
    return false;
  }
  output.AppendCopy(text.bytes.get() + span->begin, static_cast<int64_t>(span->name_end - span->begin));
  if (inherit) AppendInheritedNamespaces(output, element, text.view(), *span);
  AppendSlice(output, text, span->name_end, span->end);
  DefaultContentType(request, "text/xml");
  return true;
}

bool HoldsControl(const QString& value) {
  for (const QChar c : value) {
    if (c.category() == QChar::Other_Control) return true;
  }
  return false;
}

// NAME="VALUE" for the message of a refused value, which is template output
// and must not break the log line.
void AppendRefused(std::string& detail, const char* name, const QString& value) {
  QString shown = value.left(kShownValueLength);
  for (QChar& c : shown) {
    if (c.category() == QChar::Other_Control) c = QLatin1Char('?');
  }
  if (!detail.empty()) detail += ' ';
  detail.append(name).append("=\"").append(shown.toStdString()).append("\"");
}

// The status and content type the root asks for. A status outside 100-599
// and a content type holding a control character (which would split the
// header) are refused, logged, and leave the request as it was.
void ReadAnswerControls(const QDomElement& root, HttpRequest& request, NSquemot::GeneralLog& log) {
  std::string refused;
  if (root.hasAttribute(QStringLiteral("http-state"))) {
    const QString value = root.attribute(QStringLiteral("http-state"));
    bool read = false;
    const unsigned status = value.toUShort(&read);
    if (read && status >= 100 && status <= 599) {
      request.status_override = static_cast<int16_t>(status);
    } else {
      AppendRefused(refused, "http-state", value);
    }
  }
  if (root.hasAttribute(QStringLiteral("content-type"))) {
    const QString value = root.attribute(QStringLiteral("content-type"));
    if (HoldsControl(value)) {
      AppendRefused(refused, "content-type", value);
    } else {
      request.reply_type = value.toStdString();
    }
  }
  if (!refused.empty()) (void)log.LogText(kMsgAnswerControlIgnored, refused.c_str());
}

}  // namespace

bool WriteServiceResponse(ServiceRegistry& registry, NSquemot::Buffer& output, NSquemot::Buffer& response,
                          ProtocolFormat format, HttpRequest* request, bool pass_through, SoapService* service) {
  if (pass_through) {
    output.AppendBuffer(response);
    return true;
  }
  ServiceResponseText text;
  text.length = response.CopyToCharArray(&text.bytes, true);
  QDomDocument document;
  const bool parsed =
      text.length > 0 && text.length <= static_cast<size_t>(INT32_MAX) &&
      IsPlainAnswerMarkup(text.view(), kAnswerDepthLimit) &&
      document.setContent(QByteArray::fromRawData(text.bytes.get(), static_cast<int>(text.length)), true);
  QDomElement root = parsed ? document.documentElement() : QDomElement();
  if (root.isNull()) {
    DefaultContentType(request, "application/octet-stream");
    AppendSlice(output, text, 0, text.length);
    return true;
  }
  if (request != nullptr) ReadAnswerControls(root, *request, registry.log());
  std::string uri = LowerNamespace(root);
  bool from_http_envelope = false;
  if (KindOfNamespace(uri) == AnswerKind::kHttp && root.localName() == QLatin1String("root")) {
    // The DOM has dropped the text nodes that hold only spaces.
    const QDomNode child = root.firstChild();
    if (child.isNull()) return true;  // no body; the content type stays as it is, or empty
    if (!child.nextSibling().isNull()) {
      AppendRootContent(output, text);
      DefaultContentType(request, "text/plain");
      return true;
    }
    root = child.toElement();
    uri = LowerNamespace(root);
    from_http_envelope = true;
  }
  return ConvertServiceResponse(&registry.log(), output, root, uri, text, format, request, service, from_http_envelope);
}

bool ConvertServiceResponse(NSquemot::GeneralLog* log, NSquemot::Buffer& output, const QDomElement& root,
                            std::string_view namespace_uri, ServiceResponseText& text, ProtocolFormat format,
                            HttpRequest* request, SoapService* service, bool from_http_envelope) {
  switch (root.isNull() ? AnswerKind::kOther : KindOfNamespace(namespace_uri)) {
    case AnswerKind::kSoap:
      return CopyElement(output, root, text, from_http_envelope, format, request, service);
    case AnswerKind::kXml:
      return CopyElement(output, root.firstChildElement(), text, from_http_envelope, format, request, service);
    case AnswerKind::kJson: {
      const QJsonDocument json = NSquemot::XmlToJson(root, log);
      if (json.isNull()) {
        WriteEncodingFault(output, service, kJsonConversionFailed, kOutcomeJsonConversionFailed, format, request);
      } else {
        output.AppendByteArray(json.toJson(QJsonDocument::Compact));
      }
      DefaultContentType(request, "application/json");
      return !json.isNull();
    }
    case AnswerKind::kEmpty:
      return true;  // no body; the content type stays as it is, or empty
    case AnswerKind::kHttp:
    case AnswerKind::kOther:
      break;
  }
  AppendRootContent(output, text);
  DefaultContentType(request, "text/plain");
  return true;
}

}  // namespace vantorel

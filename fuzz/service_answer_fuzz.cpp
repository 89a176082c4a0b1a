// Any text as a service's answer, through the answer writer without a
// service (as a fault template's answer goes). The first byte chooses
// whether a request is given and whether it already has a content type; the
// rest is the answer. What must hold:
// - the body stays within 8 bytes per answer byte (JSON escapes and number
//   forms, and declarations an element inherits, grow it; nothing else);
// - a failure writes nothing;
// - a status set lies in 100-599, and a content type taken holds no control
//   character; a refusal is logged at most once;
// - where the answer sets no content type itself, the type names the body:
//   bytes are the answer itself, plain text a piece of it, JSON a document,
//   XML an element that parses, and no type no body;
// - an HTTP envelope holding only text sends it as written, unless every
//   character is a space as Qt's DOM counts them (U+00A0 and the other
//   Unicode spaces as well as XML's four), when it has no child and no body.
#include <QByteArray>
#include <QDomDocument>
#include <QDomElement>
#include <QJsonDocument>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "foundation/buffer/buffer.h"
#include "foundation/encoding/action_namespaces.h"
#include "foundation/log/general_log.h"
#include "fuzz_expect.h"
#include "service_test_support.h"
#include "services/located_element.h"
#include "services/service_registry.h"
#include "services/service_response.h"
#include "web/request/http_request.h"

namespace {

class CountingLog final : public NSquemot::GeneralLog {
 public:
  uint32_t LogText(uint32_t id, const char* /*text*/) override {
    if (id == vantorel::kMsgAnswerControlIgnored) ++refusals;
    return 0;
  }
  uint32_t Flush() override { return 0; }
  size_t PendingCount() override { return 0; }
  int refusals = 0;
};

bool HoldsControl(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// For an answer whose root is the HTTP envelope holding nothing but
// characters (no markup, no reference): that text. Otherwise false.
bool EnvelopeText(std::string_view answer, std::string_view& text) {
  if (!vantorel::IsPlainAnswerMarkup(answer, vantorel::kAnswerDepthLimit)) return false;
  QDomDocument document;
  if (!document.setContent(QByteArray::fromRawData(answer.data(), static_cast<int>(answer.size())), true)) {
    return false;
  }
  const QDomElement root = document.documentElement();
  if (root.localName() != QLatin1String("root") ||
      root.namespaceURI().toLower() != QLatin1String(NSquemot::kActionsNamespace) + QLatin1String("http")) {
    return false;
  }
  const auto span = vantorel::LocateElement(answer, 0);
  if (!span) return false;
  text = answer.substr(span->tag_end, span->content_end - span->tag_end);
  return text.find_first_of("<&") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t options = data[0];
  const std::string answer(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool with_request = (options & 1) != 0;
  const char* preset = (options & 2) != 0 ? "text/x-preset" : "";

  static vantorel::TestServiceInstance instance;
  static vantorel::TestServiceContext context;
  static CountingLog log;
  static vantorel::ServiceRegistry registry(instance, context, 7200, log);
  log.refusals = 0;

  vantorel::HttpRequest request(false);
  request.reply_type = preset;
  NSquemot::Buffer written;
  written.AppendCopy(answer.data(), static_cast<int64_t>(answer.size()));
  NSquemot::Buffer output;
  const bool ok = vantorel::WriteServiceResponse(registry, output, written, vantorel::kFormatJson,
                                                 with_request ? &request : nullptr, false, nullptr);
  std::string body;
  output.MoveToStdString(body);

  Expect(written.Available() == 0, "the answer Buffer was not emptied");
  Expect(body.size() <= 8 * answer.size() + 64, "the body outgrew its bound");
  Expect(ok || body.empty(), "a failure without a service wrote a body");
  Expect(log.refusals <= 1, "refused answer controls were logged more than once");
  if (!with_request) return 0;
  Expect(request.status_override == 0 || (request.status_override >= 100 && request.status_override <= 599),
         "a status outside 100-599 was taken");
  Expect(!HoldsControl(request.reply_type), "a content type with a control character was taken");
  if (answer.find("content-type") != std::string::npos || *preset != '\0' || !ok) return 0;

  const std::string& type = request.reply_type;
  if (type == "application/octet-stream") {
    Expect(body == answer, "bytes were not the answer itself");
  } else if (type == "text/plain") {
    Expect(answer.find(body) != std::string::npos, "a raw body is not a piece of the answer");
  } else if (type == "application/json") {
    const QJsonDocument json = QJsonDocument::fromJson(QByteArray::fromStdString(body));
    Expect(json.isArray() || json.isObject(), "a JSON body is no document");
  } else if (type == "text/xml") {
    QDomDocument copied;
    Expect(copied.setContent(QByteArray::fromStdString(body), false), "a copied element does not parse");
  } else {
    Expect(type.empty() && body.empty(), "an answer without a content type has a body");
  }

  std::string_view text;
  if (EnvelopeText(answer, text)) {
    if (QString::fromUtf8(text.data(), static_cast<int>(text.size())).simplified().isEmpty()) {
      Expect(body.empty() && type.empty(), "an envelope of spaces has a body");
    } else {
      if (body != text)
        (void)std::fprintf(stderr, "text [%.*s] body [%s]\n", static_cast<int>(text.size()), text.data(), body.c_str());
      Expect(body == text && type == "text/plain", "an envelope's text was not sent as written");
    }
  }
  return 0;
}

#pragma once
// Turning the document a service's last template wrote into the bytes and
// headers of the HTTP answer. The root element may ask for a status and a
// content type; the HTTP envelope is unwrapped; the namespace of the root
// then picks the body: a SOAP envelope or an xml answer's first child copied
// as text, JSON read from the jsn form, nothing, or the raw text inside the
// root. Text that is not XML goes as bytes. The SOAP faults a fault template
// writes go through the same writer, without a service.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "services/protocol_format.h"

class QDomElement;

namespace NSquemot {
class Buffer;
class GeneralLog;
}  // namespace NSquemot

namespace vantorel {

class HttpRequest;
class ServiceRegistry;
class SoapService;

// The answer's root asked for an HTTP status outside 100-599, or for a
// content type holding a control character (CR, LF among them); the request
// keeps what it had. One message per answer; the detail names the attributes
// with their values (controls written "?", each value cut to 64 bytes).
inline constexpr uint32_t kMsgAnswerControlIgnored = 1003140;

// Outcome codes of the call's path.
inline constexpr uint8_t kOutcomeJsonConversionFailed = 10;
inline constexpr uint8_t kOutcomeBodyNotExtracted = 11;

// Elements an answer may nest. The DOM frees its nodes recursively, so a
// deeper text is sent as bytes, like text that is not XML; the bound lies
// far above the jsn reader's own (kMaxJsonXmlDepth), whose failure an
// answer then still reports.
inline constexpr int kAnswerDepthLimit = 1024;

// The flattened answer; the body leaves as a slice of it, not copied again.
struct ServiceResponseText {
  std::unique_ptr<char[]> bytes;  // NUL-terminated; null for an empty answer
  size_t length = 0;

  std::string_view view() const { return {bytes.get(), length}; }
};

// Moves `response` (emptied) into `output` as the answer's body and sets the
// request's status, content type and outcome. A pass-through answer goes
// byte for byte and sets nothing. The content type is set where the request
// has none, except that the root's "content-type" replaces it. False only
// when a conversion failed; then, when a service is given, its fault is the
// body.
[[nodiscard]] bool WriteServiceResponse(ServiceRegistry& registry, NSquemot::Buffer& output, NSquemot::Buffer& response,
                                        ProtocolFormat format, HttpRequest* request, bool pass_through,
                                        SoapService* service);

// The body chosen by the namespace of `root` (null: none, which sends the raw
// text), `namespace_uri` being its lower-cased URI. `from_http_envelope`
// says that `root` came out of the HTTP envelope, so that a copied element
// takes the namespace declarations it inherits. The conversion messages go
// to `log` (may be null).
[[nodiscard]] bool ConvertServiceResponse(NSquemot::GeneralLog* log, NSquemot::Buffer& output, const QDomElement& root,
                                          std::string_view namespace_uri, ServiceResponseText& text,
                                          ProtocolFormat format, HttpRequest* request, SoapService* service,
                                          bool from_http_envelope);

}  // namespace vantorel

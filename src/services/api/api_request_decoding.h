#pragma once
// The first half of a service call: the caller's request turned into the one
// XML envelope every service's input template reads, the call's parameter
// table, and the format the input came in. The service call runs its
// pipeline over what this answers.
//
// The body is detected as SOAP, XML, JSON (JSON-WSP and JSON-RPC among it),
// a form, a CSV table, text, bytes or nothing, in that order, among the
// formats the service accepts. Text that the envelope holds as character
// data is written so that an XML parser reads it: control bytes, NUL and
// malformed UTF-8 become "?".
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/buffer/buffer.h"
#include "services/api/call_parameters.h"
#include "services/protocol_format.h"
#include "services/xslt_processor.h"

namespace vantorel {

class HttpRequest;
class SoapService;

// Outcome codes a decoding fault leaves in the request's API path.
inline constexpr uint8_t kOutcomeTemplateNotLoaded = 1;
inline constexpr uint8_t kOutcomeFormatNotDetected = 2;
inline constexpr uint8_t kOutcomeUrlParameter = 13;

// Why a call stopped before its pipeline: the SOAP fault's reason and
// detail (UTF-8), the HTTP status and the outcome code.
struct ApiDecodeFault {
  const char* reason = nullptr;
  std::string detail;
  uint16_t status = 0;
  uint8_t outcome = 0;
};

struct DecodedApiRequest {
  // The envelope; a body that needed no conversion is referenced in the
  // request, which must outlive it.
  NSquemot::Buffer envelope;
  CallParameters parameters;
  // The one format bit of the input; 0 until detected.
  ProtocolFormat format = 0;
  // Over the service's input template; null for a service without one.
  std::unique_ptr<XsltProcessor> input_processor;
  ApiDecodeFault fault;
};

// Decodes `request` for `service`. False with `decoded.fault` set (and the
// envelope unusable) when the input template does not load, no accepted
// format fits the body, or the URL query holds a filter, sort or page item
// that cannot be used. A form body is decoded in place in the request.
[[nodiscard]] bool DecodeApiInput(SoapService& service, HttpRequest& request, DecodedApiRequest& decoded);

// Answers a decoding fault through the service's fault writers (code
// Sender, the request body as the template's input) and stores its outcome
// in the request's API path.
void WriteApiDecodeFault(SoapService& service, NSquemot::Buffer& output, HttpRequest& request,
                         const DecodedApiRequest& decoded);

// The "callMethod" word of a request's method flags.
std::u16string_view ApiCallMethod(uint8_t method_flags);

}  // namespace vantorel

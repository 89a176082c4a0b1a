#pragma once
// Turning the document a service's last template wrote into the bytes and
// headers of the HTTP answer. The envelope kinds a fault template writes are
// handled here: a pass-through answer, text that is not XML, and a SOAP 1.1
// envelope.
#include "services/protocol_format.h"

namespace NSquemot {
class Buffer;
}  // namespace NSquemot

namespace vantorel {

class HttpRequest;
class ServiceRegistry;
class SoapService;

// The SOAP 1.1 envelope namespace.
inline constexpr char kSoapEnvelopeNamespace[] = "http://schemas.xmlsoap.org/soap/envelope/";

// Moves `response` (emptied) into `output`. With `pass_through` it goes as it
// is; text that is not XML goes as bytes ("application/octet-stream"); a
// SOAP envelope root is copied as text ("text/xml"). False when the answer
// cannot be encoded. The content type is set only where the request has
// none.
[[nodiscard]] bool WriteServiceResponse(ServiceRegistry& registry, NSquemot::Buffer& output, NSquemot::Buffer& response,
                                        ProtocolFormat format, HttpRequest* request, bool pass_through,
                                        SoapService* service);

}  // namespace vantorel

#include "services/service_response.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <string>

#include "foundation/buffer/buffer.h"
#include "services/service_registry.h"
#include "services/soap_service.h"
#include "services/xslt_handles.h"
#include "web/request/http_request.h"

namespace vantorel {
namespace {

void DefaultContentType(HttpRequest* request, const char* type) {
  if (request != nullptr && request->reply_type.empty()) request->reply_type = type;
}

std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The root element in the SOAP envelope namespace, copied as text from its
// start tag to its end tag.
bool CopyEnvelope(NSquemot::Buffer& output, const std::string& text, const xmlNode& root, HttpRequest* request) {
  std::string qualified;
  if (root.ns != nullptr && root.ns->prefix != nullptr) {
    qualified = reinterpret_cast<const char*>(root.ns->prefix);
    qualified += ':';
  }
  qualified += reinterpret_cast<const char*>(root.name);
  const std::string start = "<" + qualified;
  const std::size_t begin = text.find(start);
  const std::size_t close =
      begin == std::string::npos ? std::string::npos : text.find("</" + qualified + ">", begin + start.size());
  DefaultContentType(request, "text/xml");
  if (close == std::string::npos) return false;
  const std::size_t end = close + qualified.size() + 3;
  output.AppendCopy(text.data() + begin, static_cast<int64_t>(end - begin));
  return true;
}

}  // namespace

bool WriteServiceResponse(ServiceRegistry& /*registry*/, NSquemot::Buffer& output, NSquemot::Buffer& response,
                          ProtocolFormat /*format*/, HttpRequest* request, bool pass_through,
                          SoapService* /*service*/) {
  if (pass_through) {
    output.AppendBuffer(response);
    return true;
  }
  std::string text;
  response.MoveToStdString(text);
  XmlDocumentHolder document;
  if (text.size() <= static_cast<std::size_t>(INT32_MAX)) {
    document.reset(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                 XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS));
  }
  const xmlNode* root = document != nullptr ? xmlDocGetRootElement(document.get()) : nullptr;
  if (root == nullptr) {
    DefaultContentType(request, "application/octet-stream");
    output.AppendStdString(text);
    return true;
  }
  const std::string uri =
      root->ns != nullptr && root->ns->href != nullptr ? LowerAscii(reinterpret_cast<const char*>(root->ns->href)) : "";
  if (uri == kSoapEnvelopeNamespace) return CopyEnvelope(output, text, *root, request);
  // The other answer kinds are not encoded here.
  return false;
}

}  // namespace vantorel

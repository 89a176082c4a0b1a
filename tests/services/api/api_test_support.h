#pragma once
// Services with chosen formats, code page, path names and query parts, and
// requests parsed from raw HTTP text, for the tests of request decoding and
// query clauses; and the namespace check every envelope must pass.
#include <libxml/parser.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/buffer/buffer.h"
#include "foundation/encoding/action_namespaces.h"
#include "service_registry_fixture.h"
#include "services/soap_service.h"
#include "web/request/request_parser.h"

namespace vantorel::test_support {

// The query parts every test service defines: age is numeric, name and
// created are text; created and name can also be sorted by.
inline constexpr char kApiQueryParts[] =
    "<query-parts><part name=\"age\" type=\"n\" query=\"AGE_EXPR\"/>"
    "<part name=\"name\" type=\"t\" query=\"NAME_EXPR\" order=\"NAME_EXPR\"/>"
    "<part name=\"a\" type=\"t\" query=\"A_EXPR\"/><part name=\"b\" type=\"t\" query=\"B_EXPR\"/>"
    "<part name=\"c\" type=\"t\" query=\"C_EXPR\"/>"
    "<part name=\"created\" type=\"t\" order=\"CREATED_EXPR\"/></query-parts>";

// Loads the service "svc" with `attributes` on its settings root; null when
// the definition does not load.
inline std::unique_ptr<SoapService> LoadApiService(RegistryWorld& world, const std::string& attributes) {
  world.Shared("svc/settings.mxl", "<service " + attributes +
                                       "><action-step><substep temp=\"a.xsl\"><input from=\"0\"/></substep>"
                                       "</action-step>" +
                                       kApiQueryParts + "</service>");
  world.Shared("svc/a.xsl", kPlainStylesheet);
  world.Shared("svc/extract-soap.xsl", kPlainStylesheet);
  auto service = std::make_unique<SoapService>(*world.registry, u"svc");
  service->SetFolder(u"svc");
  const bool loaded = service->LoadDefinition(&world.log);
  (void)service->UnlockWrite();
  return loaded ? std::move(service) : nullptr;
}

// One request parsed from `raw` as a connection would receive it.
inline std::unique_ptr<HttpRequest> ParseApiRequest(const std::string& raw) {
  static const RequestSite site;
  HttpRequestQueue queue;
  NSquemot::RequestContext identity(nullptr);
  PendingInput pending;
  uint8_t keep_alive = 0;
  (void)ParseRequest(site, raw.data(), static_cast<int64_t>(raw.size()), queue, nullptr, identity, nullptr, pending,
                     keep_alive);
  return queue.Empty() ? nullptr : queue.TakeFront();
}

// A request line, Host, an optional Content-Type and the body with its
// length.
inline std::string RawApiRequest(const std::string& method, const std::string& target, const std::string& type,
                                 const std::string& body) {
  std::string raw = method + " " + target + " HTTP/1.1\r\nHost: h\r\n";
  if (!type.empty()) raw += "Content-Type: " + type + "\r\n";
  if (!body.empty() || method == "POST" || method == "PUT")
    raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return raw + "\r\n" + body;
}

// The namespace URI of a kind word.
inline std::string ApiNamespace(const std::string& word) { return NSquemot::kActionsNamespace + word; }

inline std::string BufferText(NSquemot::Buffer& buffer) {
  std::unique_ptr<char[]> bytes;
  const uint64_t length = buffer.CopyToCharArray(&bytes, false);
  return length == 0 ? std::string() : std::string(bytes.get(), length);
}

// Whether `text` is a well-formed XML document whose prefixes are all
// declared.
inline bool IsNamespaceWellFormed(const std::string& text) {
  xmlParserCtxtPtr context = xmlNewParserCtxt();
  if (context == nullptr) return false;
  xmlDocPtr document = xmlCtxtReadMemory(context, text.data(), static_cast<int>(text.size()), nullptr, "UTF-8",
                                         XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  const bool sound = document != nullptr && context->wellFormed != 0 && context->nsWellFormed != 0;
  xmlFreeDoc(document);
  xmlFreeParserCtxt(context);
  return sound;
}

}  // namespace vantorel::test_support

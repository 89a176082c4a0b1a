// A service call's query text and body through request decoding and the
// query clauses, against services of several accepted formats and bodies of
// several content types. The first byte picks the service, the second the
// content type; the rest up to the first LF is the raw query, the remainder
// the body. Every envelope the decoder builds itself (all but SOAP and XML,
// which carry the caller's markup as it came) is namespace-well-formed XML,
// and every condition text has balanced parentheses outside its literals.
#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_expect.h"
#include "service_registry_fixture.h"
#include "services/api/api_query_clauses.h"
#include "services/api/api_request_decoding.h"
#include "web/request/http_request.h"

namespace {

using vantorel::test_support::RegistryWorld;

constexpr const char* kServiceAttributes[] = {
    "verify-input-for=\"all\"",
    "",
    "verify-input-for=\"form,bin\"",
    "verify-input-for=\"csv,txt\" codepage=\"1250\"",
    "verify-input-for=\"jsonrpc,jsonwsp,json,empty\"",
    "verify-input-for=\"xml,soap,txt\"",
};
constexpr std::size_t kServiceCount = sizeof kServiceAttributes / sizeof kServiceAttributes[0];

// Header values as the parser leaves them: zero-terminated, trimmed.
constexpr const char* kContentTypes[] = {
    "text/plain",
    "application/x-www-form-urlencoded",
    "multipart/form-data; boundary=XyZ",
    "text/plain; charset=windows-1250",
    "application/json; charset=UTF-8",
    "text/csv; charset=x-unknown",
};
constexpr std::size_t kContentTypeCount = sizeof kContentTypes / sizeof kContentTypes[0];

struct FuzzServices {
  RegistryWorld world;
  std::unique_ptr<vantorel::SoapService> services[kServiceCount];

  FuzzServices() {
    for (std::size_t i = 0; i < kServiceCount; ++i) {
      const std::string folder = "s" + std::to_string(i);
      world.Shared(folder + "/settings.mxl",
                   std::string("<service ") + kServiceAttributes[i] +
                       " params=\"a;b\"><action-step><substep temp=\"a.xsl\"><input from=\"0\"/></substep>"
                       "</action-step><query-parts><part name=\"n\" type=\"n\" query=\"N\"/>"
                       "<part name=\"t\" type=\"t\" query=\"T\" order=\"T\"/></query-parts></service>");
      world.Shared(folder + "/a.xsl", vantorel::test_support::kPlainStylesheet);
      world.Shared(folder + "/extract-soap.xsl", vantorel::test_support::kPlainStylesheet);
      services[i] = std::make_unique<vantorel::SoapService>(*world.registry, NSquemot::ToUtf16(folder));
      services[i]->SetFolder(NSquemot::ToUtf16(folder));
      Expect(services[i]->LoadDefinition(&world.log), "a fuzz service does not load");
      (void)services[i]->UnlockWrite();
    }
  }
};

FuzzServices& Services() {
  // Destroyed at exit, which removes its web root.
  static FuzzServices services;
  return services;
}

bool IsNamespaceWellFormed(const std::string& text) {
  xmlParserCtxtPtr context = xmlNewParserCtxt();
  Expect(context != nullptr, "no parser context");
  xmlDocPtr document = xmlCtxtReadMemory(context, text.data(), static_cast<int>(text.size()), nullptr, "UTF-8",
                                         XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  const bool sound = document != nullptr && context->wellFormed != 0 && context->nsWellFormed != 0;
  xmlFreeDoc(document);
  xmlFreeParserCtxt(context);
  return sound;
}

// Parentheses outside the literals balance, and every literal closes.
bool IsBalancedCondition(std::u16string_view where) {
  int64_t depth = 0;
  bool literal = false;
  for (const char16_t unit : where) {
    if (unit == u'\'') literal = !literal;
    if (literal) continue;
    if (unit == u'(') ++depth;
    if (unit == u')' && --depth < 0) return false;
  }
  return depth == 0 && !literal;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  FuzzServices& services = Services();
  vantorel::SoapService& service = *services.services[data[0] % kServiceCount];
  const char* content_type = kContentTypes[data[1] % kContentTypeCount];
  const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::size_t line_end = rest.find('\n');
  const std::string query(rest.substr(0, line_end));
  const std::string_view body = line_end == std::string_view::npos ? std::string_view() : rest.substr(line_end + 1);

  vantorel::HttpRequest request(false);
  request.method_flags = vantorel::kMethodPost | vantorel::kMethodComplete;
  request.raw_query = query;
  const std::string_view type(content_type);
  request.content_type = std::string(type.substr(0, type.find(';')));
  if (request.content_type == "multipart/form-data") request.boundary = "XyZ";
  request.headers.push_back({"Content-Type", type, true});
  request.path = u"api/2.0/svc/x/y/z";
  request.api_path = std::make_unique<vantorel::ApiPath>(request.path);
  if (!body.empty()) {
    request.body = std::make_unique<char[]>(body.size() + 1);
    std::memcpy(request.body.get(), body.data(), body.size());
    request.body[body.size()] = '\0';
    request.content_length = static_cast<int32_t>(body.size());
  }

  vantorel::ApiQueryClauses clauses;
  std::u16string failed;
  if (vantorel::BuildApiQueryClauses(service, request, clauses, failed)) {
    Expect(IsBalancedCondition(clauses.where), "a condition text is not balanced");
  }

  vantorel::DecodedApiRequest decoded;
  if (!vantorel::DecodeApiInput(service, request, decoded)) {
    Expect(decoded.fault.reason != nullptr && decoded.fault.outcome != 0, "a fault without reason or outcome");
    return 0;
  }
  Expect(decoded.format != 0 && (decoded.format & (decoded.format - 1)) == 0, "not exactly one format bit");
  if (decoded.format == vantorel::kFormatSoap || decoded.format == vantorel::kFormatXml) return 0;
  (void)decoded.envelope.NormalizeToUtf8Xml();
  std::string envelope;
  decoded.envelope.MoveToStdString(envelope);
  const bool sound = IsNamespaceWellFormed(envelope);
  if (!sound) (void)std::fwrite(envelope.data(), 1, envelope.size(), stderr);
  Expect(sound, "an envelope is not namespace-well-formed XML");
  return 0;
}

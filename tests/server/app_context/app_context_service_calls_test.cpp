// The application context's service calls over the shared transforms the
// demo instance ships (data/www/shared/actions/_transforms/), in a
// temporary web root and without a database: no service passes the access
// check, so every named service is unknown.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "actions/service_call.h"
#include "app_context_fixture.h"
#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "foundation/text/utf.h"
#include "server/app_context/app_context.h"
#include "services/protocol_format.h"
#include "services/service_registry.h"
#include "temporary_directory.h"
#include "web/request/api_path.h"
#include "web/request/http_request.h"

namespace vantorel {
namespace {

constexpr char kShippedTransforms[] = VANTOREL_SOURCE_DIR "/data/www/shared/actions/_transforms";

class ShippedTransformsHost final : public AppContextHost {
 public:
  void AddTrimmedBytes(uint64_t /*bytes*/) override {}
  std::u16string_view WebRoot() const override { return web_root; }
  std::u16string_view SharedTransformsFolder() const override { return {}; }
  std::u16string web_root;
};

// A context whose web root holds a copy of the shipped shared transforms.
struct ShippedTransformsWorld {
  ShippedTransformsWorld() : settings(SettingsSource{&settings_log, "/nonexistent-vantorel-test/", "absent", false}) {
    const std::filesystem::path shared = std::filesystem::path(web.path()) / "shared/actions/_transforms";
    std::filesystem::create_directories(shared);
    std::filesystem::copy(kShippedTransforms, shared);
    host.web_root = NSquemot::ToUtf16(web.path());
    context = std::make_unique<AppContext>(settings, log, &host);
  }

  test_support::TemporaryDirectory web;
  test_support::NotingLog settings_log;
  test_support::NotingLog log;
  ServerSettings settings;
  ShippedTransformsHost host;
  std::unique_ptr<AppContext> context;
};

std::unique_ptr<HttpRequest> CallOf(uint8_t kind, const std::u16string& name, const std::string& body) {
  auto request = std::make_unique<HttpRequest>(false);
  EXPECT_TRUE(request->SetBody(body));
  request->method_flags = kMethodPost;
  request->api_path = std::make_unique<ApiPath>(kind, name, true);
  return request;
}

std::string SoapFault(const std::string& code, const std::string& reason, const std::string& detail) {
  return "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><soap:Fault>"
         "<faultcode>soap:" +
         code + "</faultcode><faultstring>" + reason + "</faultstring><detail>" + detail +
         "</detail></soap:Fault></soap:Body></soap:Envelope>";
}

// The shipped files load as stylesheets and a fault document, and the fault
// template answers in the caller's format: JSON for JSON callers, SOAP 1.1
// for the others.
TEST(AppContextServiceCalls, ShippedFaultTemplateAnswersInTheCallersFormat) {
  ShippedTransformsWorld world;
  ServiceRegistry& registry = world.context->service_registry();
  test_support::NotingLog log;
  ASSERT_TRUE(registry.LoadSharedTemplates(&log, &world.context->stylesheet_cache())) << log.texts.size();
  EXPECT_TRUE(registry.HasSharedFault());
  // JSON objects keep their members in name order.
  const std::string json = R"({"fault":{"code":"Sender","detail":"a<b","reason":"Bad \"call\"."}})";
  const struct {
    const char* what;
    ProtocolFormat format;
    std::string answer;
    const char* type;
  } cases[] = {
      {"soap", kFormatSoap, SoapFault("Sender", "Bad \"call\".", "a&lt;b"), "text/xml"},
      {"xml", kFormatXml, SoapFault("Sender", "Bad \"call\".", "a&lt;b"), "text/xml"},
      {"before detection", 0, SoapFault("Sender", "Bad \"call\".", "a&lt;b"), "text/xml"},
      {"json", kFormatJson, json, "application/json"},
      {"json-rpc", kFormatJsonRpc, json, "application/json"},
      {"json-wsp", kFormatJsonWsp, json, "application/json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpRequest request(false);
    NSquemot::Buffer output;
    registry.WriteFault(output, true, "Bad \"call\".", "a<b", c.format, u"", &request, 400, nullptr);
    std::string text;
    output.MoveToStdString(text);
    EXPECT_EQ(text, c.answer);
    EXPECT_EQ(request.reply_type, c.type);
    EXPECT_EQ(request.status_override, 400);
  }
}

// A call of a service nobody may use answers the shipped template's fault
// with 404, not the fixed "Not configured." one; the web route's form and
// the in-process form both tell the service is unknown.
TEST(AppContextServiceCalls, AnUnknownServiceAnswersTheShippedFault) {
  ShippedTransformsWorld world;
  NSquemot::RequestContext caller(nullptr);
  const std::unique_ptr<HttpRequest> request = CallOf(kApiService, u"nosuch", "<q/>");
  NSquemot::Buffer output;
  EXPECT_EQ(world.context->ExecuteServiceCall(*request, output, ServiceCallFrame(caller, nullptr)),
            ServiceCallResult::kUnknown);
  std::string text;
  output.MoveToStdString(text);
  EXPECT_EQ(text, SoapFault("Sender", "Service is not accessible.", "nosuch"));
  EXPECT_EQ(request->status_override, 404);
  EXPECT_EQ(request->reply_type, "text/xml");
  EXPECT_EQ(request->api_path->status() & 0x0F, 15);

  std::string reply;
  EXPECT_EQ(world.context->ExecuteInProcessCall(u"nosuch", "<q/>", caller, 0, 0, reply), ServiceCallResult::kUnknown);
  EXPECT_EQ(reply, SoapFault("Sender", "Service is not accessible.", "nosuch"));
}

// A protocol call through the shipped input and output templates: the
// actions request the SOAP body carries runs in the context's dispatcher
// and its reply comes back in a SOAP envelope.
TEST(AppContextServiceCalls, ProtocolCallsRunTheActionsTheirEnvelopeCarries) {
  const std::string open = "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>";
  const std::string close = "</s:Body></s:Envelope>";
  const struct {
    const char* what;
    std::string body;
    std::string answer;  // a part of it
  } cases[] = {
      {"an empty request runs nothing", open + "<request/>" + close,
       "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><response/></soap:Body>"
       "</soap:Envelope>"},
      {"an action of the request", open + "<request><uuid/></request>" + close,
       "<soap:Body><response><uuid type=\"ok\""},
      {"a request without envelope", "<request><uuid/></request>", "<soap:Body><response><uuid type=\"ok\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ShippedTransformsWorld world;
    NSquemot::RequestContext caller(nullptr);
    const std::unique_ptr<HttpRequest> request = CallOf(kApiProtocol, u"any", c.body);
    NSquemot::Buffer output;
    EXPECT_EQ(world.context->ExecuteServiceCall(*request, output, ServiceCallFrame(caller, nullptr)),
              ServiceCallResult::kDone);
    std::string text;
    output.MoveToStdString(text);
    EXPECT_NE(text.find(c.answer), std::string::npos) << text;
    EXPECT_EQ(request->status_override, 0);
  }
}

}  // namespace
}  // namespace vantorel

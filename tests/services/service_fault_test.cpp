// SOAP faults: the service's template, the shared one, soap-unifault.xml
// and the fixed fault, in that order, and the status the first fault sets.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/buffer/buffer.h"
#include "service_registry_fixture.h"
#include "services/protocol_format.h"
#include "services/service_response.h"
#include "web/request/http_request.h"

namespace vantorel {
namespace {

using test_support::RegistryWorld;
using test_support::StylesheetWriting;

// The tabs between the elements belong to the text and count towards its length, so reformatting
// this literal breaks the comparison.
constexpr char kFixedFault[] =
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\t<soap:Fault>\t\t<soap:faultcode>"
    "soap:Receiver</soap:faultcode>\t\t<soap:faultstring>Not configured.</soap:faultstring>\t\t<soap:detail>Server "
    "is not configured properly to handle soap messages.</soap:detail>\t</soap:Fault></soap:Envelope>";

// A fault template that writes its parameters into a SOAP 1.1 envelope.
const std::string kEnvelopeTemplate = StylesheetWriting(
    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault>"
    "<c><xsl:value-of select=\"$Code\"/></c><r><xsl:value-of select=\"$Reason\"/></r>"
    "<d><xsl:value-of select=\"$Detail\"/></d><p><xsl:value-of select=\"$protocolFormat\"/></p>"
    "<f><xsl:value-of select=\"$Format\"/></f><from>WHO</from></s:Fault></s:Body></s:Envelope>",
    "<xsl:param name=\"Code\"/><xsl:param name=\"Reason\"/><xsl:param name=\"Detail\"/>"
    "<xsl:param name=\"protocolFormat\"/><xsl:param name=\"Format\"/>");

// Fills the WHO marker in a copy of the template, so a test can tell which template wrote the
// output. The argument is put in before the stylesheet is parsed and may therefore hold XSLT
// instructions. The marker has to stay in the template: without it find returns npos and replace
// throws.
std::string Envelope(const std::string& who) {
  std::string text = kEnvelopeTemplate;
  text.replace(text.find("WHO"), 3, who);
  return text;
}

// Moves the content out of the buffer, so callers that need it more than once keep the returned
// string.
std::string Text(NSquemot::Buffer& buffer) {
  std::string text;
  buffer.MoveToStdString(text);
  return text;
}

TEST(ServiceFault, FixedFaultIsThe302BytesOfNotConfigured) {
  NSquemot::Buffer buffer;
  buffer.SetUnconfiguredFault();
  const std::string text = Text(buffer);
  // Checked apart from the text, so that a changed length is reported as a number and not only as
  // two long strings.
  EXPECT_EQ(text.size(), 302U);
  EXPECT_EQ(text, kFixedFault);
}

// A name is given for exactly one format. The undeclared mark is left out of account, so JSON with
// the mark is still "json", while SOAP and JSON together are "unknown". CSV and form are formats
// without a name here.
TEST(ServiceFault, ProtocolFormatNames) {
  const struct {
    ProtocolFormat format;
    const char* name;
  } cases[] = {{kFormatSoap, "soap"},
               {kFormatJsonWsp, "jsonwsp"},
               {kFormatJsonRpc, "jsonrpc"},
               {kFormatJson, "json"},
               {kFormatJson | kFormatUndeclared, "json"},
               {kFormatTxt, "txt"},
               {kFormatXml, "xml"},
               {kFormatEmpty, "empty"},
               {kFormatBin, "bin"},
               {kFormatCsv, "unknown"},
               {kFormatForm, "unknown"},
               {0, "unknown"},
               {kFormatSoap | kFormatJson, "unknown"}};
  for (const auto& c : cases) EXPECT_EQ(ProtocolFormatName(c.format), c.name) << c.format;
}

TEST(ServiceFault, WithoutSharedFilesEveryFaultIsTheFixedOneWithTheCallersStatus) {
  RegistryWorld world(false, false);
  HttpRequest request(false);
  NSquemot::Buffer output;
  NSquemot::Buffer input;
  input.AppendText("<in/>");
  // A sender fault with a reason and a detail, yet the fixed text names soap:Receiver and "Not
  // configured.": none of the arguments gets into it. Only the status is taken over.
  world.registry->WriteFault(output, true, "Service is not accessible.", "svc", kFormatSoap, u"", &request, 404,
                             &input);
  EXPECT_EQ(Text(output), kFixedFault);
  EXPECT_EQ(request.status_override, 404);
  // The second fault of the request keeps the first's status.
  world.registry->WriteFault(output, false, nullptr, nullptr, 0, u"", &request, 500, nullptr);
  // The same output buffer is used again, and full equality shows that the second fault is not
  // added behind the first.
  EXPECT_EQ(Text(output), kFixedFault);
  // 500 was offered and 404 stays, because the request already had a status.
  EXPECT_EQ(request.status_override, 404);
}

// Which source writes a fault: the service's template, the shared one,
// soap-unifault.xml or the fixed fault; a template whose output is empty or
// plain text is passed over.
TEST(ServiceFault, FallbackOrder) {
  // A valid stylesheet that runs without error and yields no markup, so the fallback is decided by
  // the output and not by a failed transform.
  const std::string kPlainText = StylesheetWriting("no markup here");
  const std::string kEmpty = StylesheetWriting("");
  struct Case {
    const char* name;
    std::string own;     // empty: the service has no own template
    std::string shared;  // empty: no shared soap-error.xsl
    bool fault_document;
    std::string expected;  // a part of the output
  };
  const Case cases[] = {
      {"the service's template", Envelope("own"), Envelope("shared"), true, "<from>own</from>"},
      {"own writes plain text: the shared template", kPlainText, Envelope("shared"), true, "<from>shared</from>"},
      {"own writes nothing: the shared template", kEmpty, Envelope("shared"), true, "<from>shared</from>"},
      {"no own template: the shared template", "", Envelope("shared"), true, "<from>shared</from>"},
      {"both plain: soap-unifault.xml as it is", kPlainText, kPlainText, true, "<fault>shared</fault>"},
      {"both plain, no document: the fixed fault", kPlainText, kPlainText, false, "Not configured."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second argument decides whether soap-unifault.xml exists, which is the only difference
    // between the last two rows.
    RegistryWorld world(true, c.fault_document);
    world.Shared("soap-error.xsl", c.shared);
    // status="true" makes the load demand the service's own soap-error.xsl and sets it as fault
    // template, so it is written only for rows that have one. The error-format value comes back as
    // $Format in the fault.
    world.Shared("svc/settings.mxl", std::string("<service error-format=\"fmt\"><action-step><substep temp=\"a.xsl\"") +
                                         (c.own.empty() ? "" : " status=\"true\"") +
                                         "><input from=\"0\"/></substep></action-step></service>");
    world.Shared("svc/a.xsl", test_support::kPlainStylesheet);
    world.Shared("svc/extract-soap.xsl", test_support::kPlainStylesheet);
    if (!c.own.empty()) world.Shared("svc/soap-error.xsl", c.own);
    // The service comes back held, so each round has to release it, which happens at the end of
    // the loop before the world is destroyed.
    SoapService* service = world.registry->GetServiceInFolder(u"svc", u"svc", &world.log);
    ASSERT_NE(service, nullptr) << test_support::Joined(world.log);
    HttpRequest request(false);
    NSquemot::Buffer output;
    NSquemot::Buffer input;
    input.AppendText("<call/>");
    service->WriteFault(output, false, "Transformation output check failed.", "svc/a.xsl", kFormatJson, &request, input,
                        500);
    const std::string text = Text(output);
    // A part is enough here, because the <from> element or the fixed text already names the
    // source.
    EXPECT_NE(text.find(c.expected), std::string::npos) << text;
    EXPECT_EQ(request.status_override, 500);
    // Only this row checks the parameters. The others test which source is reached, and some of
    // those take no parameters at all.
    if (c.expected == "<from>own</from>") {
      EXPECT_EQ(request.reply_type, "text/xml");
      // rfind with position 0 tests for a beginning, so nothing, not even an XML declaration, may
      // stand before the envelope.
      EXPECT_EQ(text.rfind("<s:Envelope", 0), 0U) << "the envelope as the template wrote it";
      // The sender argument false gives Receiver, the detail is the template name, kFormatJson
      // gives json, and fmt is the error-format from the settings above.
      EXPECT_NE(text.find("<c>Receiver</c><r>Transformation output check failed.</r><d>svc/a.xsl</d><p>json</p>"
                          "<f>fmt</f>"),
                std::string::npos)
          << text;
    }
    // Gives back the hold from GetServiceInFolder; the registry cannot let go of a service that is
    // still held.
    ServiceRegistry::ReleaseService(*service);
  }
}

// The sender flag turns into Sender or Receiver, a null detail and an empty error format each give
// an empty element, and a format without a name is passed as "unknown".
TEST(ServiceFault, SharedTemplateReadsTheCallersInputAndTheFormatName) {
  const struct {
    ProtocolFormat format;
    bool sender;
    const char* parameters;
  } cases[] = {{kFormatJson, true, "<c>Sender</c><r>R</r><d/><p>json</p><f/>"},
               {kFormatCsv, false, "<c>Receiver</c><r>R</r><d/><p>unknown</p><f/>"},
               {kFormatForm, false, "<c>Receiver</c><r>R</r><d/><p>unknown</p><f/>"},
               {0, false, "<c>Receiver</c><r>R</r><d/><p>unknown</p><f/>"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    RegistryWorld world;
    world.Shared("soap-error.xsl", Envelope("<xsl:value-of select=\"name(/*)\"/>"));
    HttpRequest request(false);
    NSquemot::Buffer output;
    NSquemot::Buffer input;
    input.AppendText("<caller/>");
    world.registry->WriteFault(output, c.sender, "R", nullptr, c.format, u"", &request, 400, &input);
    const std::string text = Text(output);
    EXPECT_NE(text.find(c.parameters), std::string::npos) << text;
    EXPECT_NE(text.find("<from>caller</from>"), std::string::npos) << text;
    EXPECT_EQ(request.status_override, 400);
  }
}

// The third argument from the end of each row's result tells the cases apart: passed-through text
// gets no reply type, text that is not XML goes out as bytes, and an envelope loses its XML
// declaration and goes out as text/xml. An envelope without any content returns false with an
// empty body, though its type is set by then.
TEST(ServiceFault, ResponseWriterPassesThroughAndSendsNonXmlAsBytes) {
  RegistryWorld world;
  struct Case {
    const char* name;
    bool pass_through;
    const char* response;
    bool ok;
    const char* body;
    const char* type;
  } cases[] = {
      {"pass-through", true, "<a>x</a>", true, "<a>x</a>", ""},
      {"not XML", false, "plain text", true, "plain text", "application/octet-stream"},
      {"SOAP envelope", false,
       "<?xml version=\"1.0\"?><e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body/>"
       "</e:Envelope>",
       true, "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body/></e:Envelope>", "text/xml"},
      {"an envelope written as one empty tag", false,
       "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"/>", false, "", "text/xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request(false);
    NSquemot::Buffer output;
    NSquemot::Buffer response;
    response.AppendText(c.response);
    // The body and the type are checked for the failing row as well, since a false result still
    // leaves the reply type on the request.
    EXPECT_EQ(WriteServiceResponse(*world.registry, output, response, 0, &request, c.pass_through, nullptr), c.ok);
    EXPECT_EQ(Text(output), c.body);
    EXPECT_EQ(request.reply_type, c.type);
  }
}

}  // namespace
}  // namespace vantorel

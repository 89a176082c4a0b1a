// Request decoding: the envelope bytes, the call's parameters and format of
// each input format against service definitions that accept them; the
// faults of bodies no accepted format fits and of unusable URL items.
#include "services/api/api_request_decoding.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "api_test_support.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

using test_support::ApiNamespace;
using test_support::BufferText;
using test_support::RawApiRequest;

// Feeds raw HTTP requests to DecodeApiInput against services loaded with chosen attributes, and
// compares the envelope, the format and the call's parameters exactly. The tests share one path: a
// RegistryWorld, a service loaded from it, a parsed request, then the decoding into a
// DecodedApiRequest. Small helpers build the expected namespace declarations and the HTTP root
// around the content. The last two tests take the failing path and check the fault's reason,
// detail and status; one of them also has the fault written to an output buffer.
std::string Root(const std::string& prefix, const std::string& word) {
  return "xmlns:" + prefix + "=\"" + ApiNamespace(word) + "\"";
}

// The content in the HTTP envelope.
std::string InHttp(const std::string& content) {
  // The content is put in as it is, so a caller that expects text writes the escapes itself: a
  // less-than sign of the body must arrive here already as its entity.
  return "<http:root " + Root("http", "http") + ">" + content + "</http:root>";
}

// The input template of the fixture services as a fault names it.
const std::string kInputTemplateBelowRoot = "/shared/actions/_transforms/svc/extract-soap.xsl";

// Starts with an XML declaration, which is kept even inside the HTTP root. One case sends this
// with a line end after it and expects the envelope without that line end.
const std::string kSoapBody =
    "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><m/></s:Body>"
    "</s:Envelope>";

// A plain field and a file. The field comes out as escaped text, the file's two bytes AB in base64
// as QUI=, with size 2 counted before the encoding. The boundary XyZ has to match the Content-Type
// of the case that sends this.
const std::string kMultipart =
    "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1 & 2\r\n"
    "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x.bin\"\r\n"
    "Content-Type: application/octet-stream\r\n\r\nAB\r\n--XyZ--\r\n";

// One request and what its decoding must give. Each case loads its own service, because the
// attributes decide which formats are accepted: an XML-looking body sent to a service that takes
// only json and txt ends as text.
struct EnvelopeCase {
  const char* label;
  // Empty means no verify-input-for: such a service gets a SOAP body without the HTTP root around
  // it.
  std::string service;  // attributes of the definition's root
  std::string request;  // raw HTTP
  std::string envelope;
  std::string method;
  // The form cases have no protocolFormat entry at all, which differs from an entry with an empty
  // text; the optional keeps the two apart.
  std::optional<std::string> protocol_format;  // none: no entry
  ProtocolFormat format;
};

TEST(ApiRequestDecoding, EnvelopeTable) {
  // With every format accepted, the body alone decides: text whose rows have equally many cells
  // becomes a table, even a single cell, while unequal rows such as "a;b" and "c" go on to txt.
  const std::string any = "verify-input-for=\"all\"";
  // A form item's size counts the decoded bytes before escaping: x%20%3C is three bytes, so size
  // is 3. Form items and JSON members come out in name order here, so b=...&a=1 lists a first. In
  // text, a NUL, a control byte or a malformed byte becomes one question mark, and so does U+FFFF
  // with its three bytes. Literals holding NUL are given with their length, or the string would
  // end there. The expected text with two question marks before a parenthesis is split so that no
  // trigraph can form.
  const EnvelopeCase cases[] = {
      {"PUT of JSON-RPC to a service accepting every format", any,
       RawApiRequest("PUT", "/soap/service/svc", "application/json", "{\"method\":\"add\",\"params\":[1,2]}"),
       InHttp("<jrpc:root " + Root("jrpc", "jsonrpc") + " " + Root("jsn", "json") +
              " type=\"object\"><method orig-name=\"method\" type=\"string\">add</method>"
              "<params orig-name=\"params\" type=\"array\"><jsn:element type=\"number\">1</jsn:element>"
              "<jsn:element type=\"number\">2</jsn:element></params></jrpc:root>"),
       "PUT", "jsonrpc", kFormatJsonRpc},
      {"SOAP to a service without verify-input-for: the body alone", "",
       RawApiRequest("POST", "/soap/service/svc", "text/xml", kSoapBody + "\r\n"), kSoapBody, "POST", "soap",
       kFormatSoap},
      {"SOAP to a service accepting soap: inside the HTTP envelope", "verify-input-for=\"soap\"",
       RawApiRequest("POST", "/soap/service/svc", "text/xml", kSoapBody), InHttp(kSoapBody), "POST", "soap",
       kFormatSoap},
      {"spaces before '<': not XML, a one-cell table", any,
       RawApiRequest("POST", "/soap/service/svc", "text/plain", "  <a/>"),
       InHttp("<csv:root " + Root("csv", "csv") + "><row col1=\"  &lt;a/&gt;\"/></csv:root>"), "POST", "csv",
       kFormatCsv},
      {"one line of text is a one-row table", any,
       RawApiRequest("POST", "/soap/service/svc", "text/plain", "a;b c;d\n"),
       InHttp("<csv:root " + Root("csv", "csv") + "><row col1=\"a\" col2=\"b c\" col3=\"d\"/></csv:root>"), "POST",
       "csv", kFormatCsv},
      {"XML declaration kept", "verify-input-for=\"xml\"",
       RawApiRequest("POST", "/soap/service/svc", "text/xml", "<?xml version=\"1.0\"?><a x=\"1\">t</a>\r\n\t "),
       InHttp("<xm:root " + Root("xm", "xml") + "><?xml version=\"1.0\"?><a x=\"1\">t</a></xm:root>"), "POST", "xml",
       kFormatXml},
      {"XML", "verify-input-for=\"xml,json\"", RawApiRequest("POST", "/soap/service/svc", "text/xml", "<a><b/></a>"),
       InHttp("<xm:root " + Root("xm", "xml") + "><a><b/></a></xm:root>"), "POST", "xml", kFormatXml},
      {"XML-looking body to a JSON-only service is no JSON either", "verify-input-for=\"json,txt\"",
       RawApiRequest("POST", "/soap/service/svc", "text/xml", "<a/>"),
       InHttp("<txt:content " + Root("txt", "text") + ">&lt;a/&gt;</txt:content>"), "POST", "txt", kFormatTxt},
      {"JSON-WSP declares the jsn prefix of its items", "verify-input-for=\"jsonwsp\"",
       RawApiRequest("POST", "/soap/service/svc", "application/json", "{\"type\":\"jsonwsp/request\",\"args\":[true]}"),
       InHttp("<jwsp:root " + Root("jwsp", "jsonwsp") + " " + Root("jsn", "json") +
              " type=\"object\"><args orig-name=\"args\" type=\"array\"><jsn:element type=\"boolean\">true"
              "</jsn:element></args><type orig-name=\"type\" type=\"string\">jsonwsp/request</type></jwsp:root>"),
       "POST", "jsonwsp", kFormatJsonWsp},
      {"JSON array", "verify-input-for=\"json\"",
       RawApiRequest("POST", "/soap/service/svc", "application/json", "[1,\"x<\"]"),
       InHttp("<jsn:root " + Root("jsn", "json") +
              " type=\"array\"><jsn:element type=\"number\">1</jsn:element><jsn:element type=\"string\">x&lt;"
              "</jsn:element></jsn:root>"),
       "POST", "json", kFormatJson},
      {"JSON texts holding NUL and U+FFFF written '?'", "verify-input-for=\"json\"",
       RawApiRequest("POST", "/soap/service/svc", "application/json", "[\"a\\u0000b\\uffff\"]"),
       InHttp("<jsn:root " + Root("jsn", "json") +
              " type=\"array\"><jsn:element type=\"string\">a?b?</jsn:element></jsn:root>"),
       "POST", "json", kFormatJson},
      {"a method that is no string is plain JSON", "verify-input-for=\"jsonrpc\"",
       RawApiRequest("POST", "/soap/service/svc", "application/json", "{\"method\":1}"),
       InHttp("<jsn:root " + Root("jsn", "json") +
              " type=\"object\"><method orig-name=\"method\" type=\"number\">1</method></jsn:root>"),
       "POST", "json", kFormatJson},
      {"JSON that does not parse goes on to text", "verify-input-for=\"json,txt\"",
       RawApiRequest("POST", "/soap/service/svc", "application/json", "{\"a\":}"),
       InHttp("<txt:content " + Root("txt", "text") + ">{&quot;a&quot;:}</txt:content>"), "POST", "txt", kFormatTxt},
      {"URL-encoded form", any,
       RawApiRequest("POST", "/soap/service/svc", "application/x-www-form-urlencoded", "b=x%20%3C&a=1"),
       InHttp("<frm:form " + Root("frm", "form") +
              "><frm:item name=\"a\" size=\"1\">1</frm:item><frm:item name=\"b\" size=\"3\">x &lt;</frm:item>"
              "</frm:form>"),
       "POST", std::nullopt, kFormatForm},
      {"form values with NUL and malformed UTF-8 written '?'", "verify-input-for=\"form\"",
       RawApiRequest("POST", "/soap/service/svc", "application/x-www-form-urlencoded", "n%FF=x%00y%C3"),
       InHttp("<frm:form " + Root("frm", "form") + "><frm:item name=\"n?\" size=\"4\">x?y?</frm:item></frm:form>"),
       "POST", std::nullopt, kFormatForm},
      {"multipart form", "verify-input-for=\"form\"",
       RawApiRequest("POST", "/soap/service/svc", "multipart/form-data; boundary=XyZ", kMultipart),
       InHttp("<frm:form " + Root("frm", "form") +
              "><frm:item name=\"a\" size=\"5\">1 &amp; 2</frm:item><frm:item name=\"f\" size=\"2\" "
              "content-type=\"application/octet-stream\" filename=\"x.bin\">QUI=</frm:item></frm:form>"),
       "POST", std::nullopt, kFormatForm},
      {"CSV", "verify-input-for=\"csv\"", RawApiRequest("POST", "/soap/service/svc", "text/csv", "a;\"b\r\nc;d&"),
       InHttp("<csv:root " + Root("csv", "csv") +
              "><row col1=\"a\" col2=\"&quot;b\"/><row col1=\"c\" col2=\"d&amp;\"/></csv:root>"),
       "POST", "csv", kFormatCsv},
      {"text of unequal rows, a control byte written '?'", any,
       RawApiRequest("POST", "/soap/service/svc", "text/plain", "a;b\nc\x01 <&>\r\n"),
       InHttp("<txt:content " + Root("txt", "text") + ">a;b\nc? &lt;&amp;&gt;</txt:content>"), "POST", "txt",
       kFormatTxt},
      {"text whose only escape is a control byte", "verify-input-for=\"txt\"",
       RawApiRequest("POST", "/soap/service/svc", "text/plain", "a\x01\x1F\tb"),
       InHttp("<txt:content " + Root("txt", "text") + ">a??\tb</txt:content>"), "POST", "txt", kFormatTxt},
      {"text with NUL, malformed UTF-8 and U+FFFF written '?'", "verify-input-for=\"txt\"",
       RawApiRequest("POST", "/soap/service/svc", "text/plain", std::string("a\0b\xFF\xC3(\xEF\xBF\xBF\xC3\xA9", 11)),
       InHttp("<txt:content " + Root("txt", "text") +
              ">a?b??"
              "(?\xC3\xA9</txt:content>"),
       "POST", "txt", kFormatTxt},
      {"bytes as received, trailing white space and all", "verify-input-for=\"bin\"",
       RawApiRequest("POST", "/soap/service/svc", "application/octet-stream", std::string("\0\xFF \n", 4)),
       InHttp("<bin:content " + Root("bin", "binary") + ">AP8gCg==</bin:content>"), "POST", "bin", kFormatBin},
      {"empty", "verify-input-for=\"empty\"", RawApiRequest("GET", "/soap/service/svc", "", ""),
       InHttp("<emp:empty " + Root("emp", "empty") + "/>"), "GET", "empty", kFormatEmpty},
      {"windows-1250 body with that charset", any,
       RawApiRequest("POST", "/soap/service/svc", "text/plain; charset=\"Windows-1250\"", "\x9Elu\x9Dou\xE8k\xFD"),
       InHttp("<csv:root " + Root("csv", "csv") + "><row col1=\"\xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD\"/></csv:root>"),
       "POST", "csv", kFormatCsv},
      {"windows-1250 body to a service whose code page is 1250", "verify-input-for=\"txt\" codepage=\"1250\"",
       RawApiRequest("POST", "/soap/service/svc", "text/plain", "k\xF9\xF2 <"),
       InHttp("<txt:content " + Root("txt", "text") + ">k\xC5\xAF\xC5\x88 &lt;</txt:content>"), "POST", "txt",
       kFormatTxt},
      {"an unknown charset falls back to the service's code page", any + " codepage=\"windows-1250\"",
       RawApiRequest("POST", "/soap/service/svc", "text/plain; charset=x-none", "\x9E"),
       InHttp("<csv:root " + Root("csv", "csv") + "><row col1=\"\xC5\xBE\"/></csv:root>"), "POST", "csv", kFormatCsv},
      {"utf-8 named in any case is not converted", any + " codepage=\"1250\"",
       RawApiRequest("POST", "/soap/service/svc", "text/plain; charset=UTF-8", "\xC5\xBE"),
       InHttp("<csv:root " + Root("csv", "csv") + "><row col1=\"\xC5\xBE\"/></csv:root>"), "POST", "csv", kFormatCsv},
  };
  // In the windows-1250 cases a known charset in the request wins, and the service's code page is
  // used when the request names none or an unknown one: byte 9E becomes the two UTF-8 bytes C5 BE.
  for (const EnvelopeCase& c : cases) {
    SCOPED_TRACE(c.label);
    test_support::RegistryWorld world;
    std::unique_ptr<SoapService> service = test_support::LoadApiService(world, c.service);
    ASSERT_NE(service, nullptr);
    std::unique_ptr<HttpRequest> request = test_support::ParseApiRequest(c.request);
    ASSERT_NE(request, nullptr);
    DecodedApiRequest decoded;
    ASSERT_TRUE(DecodeApiInput(*service, *request, decoded)) << decoded.fault.reason;
    const std::string envelope = BufferText(decoded.envelope);
    EXPECT_EQ(envelope, c.envelope);
    EXPECT_EQ(decoded.format, c.format);
    ASSERT_NE(decoded.parameters.Find(u"callMethod"), nullptr);
    EXPECT_EQ(NSquemot::ToUtf8(*decoded.parameters.Find(u"callMethod")), c.method);
    const std::u16string* protocol = decoded.parameters.Find(u"protocolFormat");
    // A null pointer turns into an empty optional, so this fails both when an expected entry is
    // missing and when a form gets an entry it should not have.
    EXPECT_EQ(protocol == nullptr ? std::nullopt : std::optional(NSquemot::ToUtf8(*protocol)), c.protocol_format);
    // Set once decoding succeeds; the last test expects null when the template does not load.
    EXPECT_NE(decoded.input_processor, nullptr);
    // What the pipeline parses: the declaration of a body skipped as the
    // input normalisation skips it.
    NSquemot::Buffer segments;
    // A second buffer is normalised, after the envelope itself has been compared. Inside the HTTP
    // root a body's declaration is not at the start of the document, the only place XML allows it,
    // so those envelopes would not parse as they stand.
    segments.AppendBuffer(decoded.envelope);
    (void)segments.NormalizeToUtf8Xml();
    // Also finds a prefix that is used without being declared, such as jsn on the items inside a
    // jrpc or jwsp root.
    EXPECT_TRUE(test_support::IsNamespaceWellFormed(BufferText(segments))) << BufferText(segments);
  }
}

// callMethod is not always the request's own method: OPTIONS is given as POST, while the other
// five keep their word.
TEST(ApiRequestDecoding, CallMethodOfEachMethod) {
  const struct {
    const char* method;
    const char* word;
  } cases[] = {{"GET", "GET"}, {"HEAD", "HEAD"}, {"DELETE", "DELETE"},
               {"PUT", "PUT"}, {"POST", "POST"}, {"OPTIONS", "POST"}};
  test_support::RegistryWorld world;
  // None of the requests has a body, not even PUT and POST, so the service has to accept empty
  // input for decoding to succeed.
  std::unique_ptr<SoapService> service = test_support::LoadApiService(world, "verify-input-for=\"empty\"");
  ASSERT_NE(service, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    std::unique_ptr<HttpRequest> request =
        test_support::ParseApiRequest(std::string(c.method) + " /soap/service/svc HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_NE(request, nullptr);
    DecodedApiRequest decoded;
    ASSERT_TRUE(DecodeApiInput(*service, *request, decoded));
    EXPECT_EQ(NSquemot::ToUtf8(*decoded.parameters.Find(u"callMethod")), c.word);
  }
}

// Version-2 segments bind to the declared names in order until either runs
// out; a name the table holds already keeps its value.
TEST(ApiRequestDecoding, PathParametersBindInDeclaredOrder) {
  // The declared names begin with id, the empty name and callMethod. For x/y/z/w, x goes to id and
  // y to the empty name, z finds callMethod already set to GET and is dropped, and w adds no
  // entry.
  const struct {
    const char* label;
    const char* target;
    // Listed in declared order. callMethod stands here with the value it keeps, not with the
    // segment that met it.
    std::vector<std::pair<std::string, std::string>> bound;
  } cases[] = {
      {"fewer segments than names", "/api/2.0/svc/x", {{"id", "x"}}},
      {"more segments than names", "/api/2.0/svc/x/y/z/w", {{"id", "x"}, {"", "y"}, {"callMethod", "GET"}}},
      {"no version-2 path", "/soap/service/svc", {}},
  };
  test_support::RegistryWorld world;
  // The empty name counts; callMethod is set before the segments.
  std::unique_ptr<SoapService> service =
      test_support::LoadApiService(world, "verify-input-for=\"empty\" params=\"id;;callMethod;\"");
  ASSERT_NE(service, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::unique_ptr<HttpRequest> request =
        test_support::ParseApiRequest(std::string("GET ") + c.target + " HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_NE(request, nullptr);
    DecodedApiRequest decoded;
    ASSERT_TRUE(DecodeApiInput(*service, *request, decoded));
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& [name, value] : decoded.parameters.entries()) {
      entries.emplace_back(NSquemot::ToUtf8(name), NSquemot::ToUtf8(value));
    }
    std::vector<std::pair<std::string, std::string>> expected = {{"callMethod", "GET"}, {"protocolFormat", "empty"}};
    for (const auto& entry : c.bound) {
      // callMethod is already the first expected entry. Adding it again would ask for a duplicate,
      // while the table keeps one entry in its old place.
      if (entry.first != "callMethod") expected.push_back(entry);
    }
    // Compares the order as well as the content, so an extra entry for a surplus segment would
    // fail too.
    EXPECT_EQ(entries, expected);
  }
}

// Each clause enters as a pair, its SQL text and the URL text it came from. An empty text still
// makes an entry: without a sort item, _sort holds the default ordering and _sort_url is empty.
// The item x=1 belongs to no clause and leaves no entry.
TEST(ApiRequestDecoding, QueryClausesEnterTheParameters) {
  test_support::RegistryWorld world;
  // No default-size is given here, and the page size comes out as 30: page 2 starts at (2 - 1) *
  // 30 = 30.
  std::unique_ptr<SoapService> service =
      test_support::LoadApiService(world, "verify-input-for=\"empty\" default-sort=\"DEFAULT_EXPR\"");
  ASSERT_NE(service, nullptr);
  std::unique_ptr<HttpRequest> request = test_support::ParseApiRequest(
      "GET /soap/service/svc?filter.like[name]=J%C3%B3*&x=1&page=2 HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_NE(request, nullptr);
  DecodedApiRequest decoded;
  ASSERT_TRUE(DecodeApiInput(*service, *request, decoded));
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& [name, value] : decoded.parameters.entries()) {
    entries.emplace_back(NSquemot::ToUtf8(name), NSquemot::ToUtf8(value));
  }
  // The pattern differs between the two texts: _where has the star turned into a percent sign,
  // while _where_url keeps the star and only undoes the percent-encoding.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"callMethod", "GET"},
      {"protocolFormat", "empty"},
      {"_where", "NAME_EXPR LIKE 'J\xC3\xB3%'"},
      {"_where_url", "filter.like[name]=J\xC3\xB3*"},
      {"_sort", "DEFAULT_EXPR"},
      {"_sort_url", ""},
      {"_page", "OFFSET 30 ROWS FETCH NEXT 30 ROWS ONLY"},
      {"_page_url", "page=2"}};
  EXPECT_EQ(entries, expected);
}

// Each fault answers through the service's fault writers with its status
// and leaves its outcome in the API path.
TEST(ApiRequestDecoding, FaultsCarryStatusAndOutcome) {
  // The first three cases share one fault, as the input fits no format the service takes, and the
  // detail is the template's path. In the last case the empty input is accepted and the query is
  // what fails, so the detail names the parameter.
  const struct {
    const char* label;
    std::string service;
    std::string request;
    const char* reason;
    std::string detail;  // "TEMPLATE": the input template's path
    uint16_t status;
    // Compared with the low four bits of the API path's status; the bits above them are masked
    // out.
    uint8_t outcome;
  } cases[] = {
      {"GET without body to a service that takes no empty input", "verify-input-for=\"json\"",
       RawApiRequest("GET", "/soap/service/svc", "", ""), "Unable to detect input format.", "TEMPLATE", 400, 2},
      {"a body no accepted format fits", "verify-input-for=\"xml\"",
       RawApiRequest("POST", "/soap/service/svc", "text/plain", "plain"), "Unable to detect input format.", "TEMPLATE",
       400, 2},
      {"plain text to a service without verify-input-for", "",
       RawApiRequest("POST", "/soap/service/svc", "text/plain", "plain"), "Unable to detect input format.", "TEMPLATE",
       400, 2},
      {"an unknown filter field", "verify-input-for=\"empty\"",
       RawApiRequest("GET", "/soap/service/svc?filter.eq[nope]=1", "", ""), "Unable to recognize URL parameter.",
       "filter.eq[nope]", 400, 13},
  };
  // The shared fault template writes a SOAP fault of its parameters.
  const std::string fault_template = test_support::StylesheetWriting(
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault>"
      "<faultcode><xsl:value-of select=\"$Code\"/></faultcode><faultstring><xsl:value-of select=\"$Reason\"/>"
      "</faultstring><detail><xsl:value-of select=\"$Detail\"/></detail></s:Fault></s:Body></s:Envelope>",
      "<xsl:param name=\"Code\"/><xsl:param name=\"Reason\"/><xsl:param name=\"Detail\"/>");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test_support::RegistryWorld world(false);
    world.Shared("soap-error.xsl", fault_template);
    world.Shared("extract-soap.xsl", test_support::kPlainStylesheet);
    world.Shared("final-soap.xsl", test_support::kPlainStylesheet);
    // Created after the three shared templates are written, so the registry starts with this
    // test's fault template in place, and before the service that is loaded with it. Keep this
    // order.
    world.registry = std::make_unique<ServiceRegistry>(world.instance, world.context, 7200, world.log);
    std::unique_ptr<SoapService> service = test_support::LoadApiService(world, c.service);
    ASSERT_NE(service, nullptr);
    std::unique_ptr<HttpRequest> request = test_support::ParseApiRequest(c.request);
    ASSERT_NE(request, nullptr);
    DecodedApiRequest decoded;
    ASSERT_FALSE(DecodeApiInput(*service, *request, decoded));
    EXPECT_STREQ(decoded.fault.reason, c.reason);
    // The marker is replaced by the path below the web root, so the fault must name the service's
    // input template without the server's own directories.
    EXPECT_EQ(decoded.fault.detail, c.detail == "TEMPLATE" ? kInputTemplateBelowRoot : c.detail);
    EXPECT_EQ(decoded.fault.status, c.status);
    NSquemot::Buffer output;
    // Works from the failed decoding, whose fault is still in decoded. The request is changed too:
    // its status override and the outcome in its API path are checked next.
    WriteApiDecodeFault(*service, output, *request, decoded);
    EXPECT_EQ(request->status_override, c.status);
    ASSERT_NE(request->api_path, nullptr);
    EXPECT_EQ(request->api_path->status() & 0x0F, c.outcome);
    const std::string detail = c.detail == "TEMPLATE" ? kInputTemplateBelowRoot : c.detail;
    // The whole output is compared, so the values must have reached the template as Code, Reason
    // and Detail. The code is Sender for each of these faults, which all have status 400.
    EXPECT_EQ(BufferText(output),
              "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault><faultcode>Sender"
              "</faultcode><faultstring>" +
                  std::string(c.reason) + "</faultstring><detail>" + detail +
                  "</detail></s:Fault></s:Body></s:Envelope>");
  }
}

// An input template broken after the service loaded stops the call before
// anything is decoded.
TEST(ApiRequestDecoding, AnInputTemplateThatNoLongerLoads) {
  test_support::RegistryWorld world;
  // The service has to load while its template is still good; the file is broken only afterwards,
  // so the failure comes from the call and not from the loading.
  std::unique_ptr<SoapService> service = test_support::LoadApiService(world, "verify-input-for=\"all\"");
  ASSERT_NE(service, nullptr);
  // An unfinished tag, which cannot be parsed as XML, replaces the service's input template.
  const std::string path = world.Shared("svc/extract-soap.xsl", "<xsl:stylesheet");
  // Moves the file's time 10 seconds past the rewrite, so that it differs from the time of the
  // loaded version even when both writes fall within one tick of the file system's clock.
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(10));
  std::unique_ptr<HttpRequest> request =
      test_support::ParseApiRequest(RawApiRequest("POST", "/soap/service/svc", "text/plain", "a"));
  ASSERT_NE(request, nullptr);
  DecodedApiRequest decoded;
  ASSERT_FALSE(DecodeApiInput(*service, *request, decoded));
  EXPECT_STREQ(decoded.fault.reason, "Unable to load template.");
  // Named below the web root: a fault does not show where the server keeps
  // its files.
  EXPECT_EQ(decoded.fault.detail, kInputTemplateBelowRoot);
  // The other faults have 400. Here the request could be decoded and the server's own file is the
  // cause, hence 500.
  EXPECT_EQ(decoded.fault.status, 500);
  EXPECT_EQ(decoded.fault.outcome, kOutcomeTemplateNotLoaded);
  EXPECT_EQ(decoded.input_processor, nullptr);
  // Not even callMethod is set, so the template has to be loaded before the first parameter is
  // entered.
  EXPECT_EQ(decoded.parameters.size(), 0U);
}

}  // namespace
}  // namespace vantorel

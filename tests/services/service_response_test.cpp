// The answer writer: the status and content type the root asks for, the
// HTTP envelope, the body each namespace picks, the element copied out of a
// larger answer, and the faults of a conversion that fails.
#include "services/service_response.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDomDocument>
#include <QDomElement>
#include <memory>
#include <string>
#include <utility>

#include "foundation/buffer/buffer.h"
#include "foundation/encoding/action_namespaces.h"
#include "foundation/encoding/json_xml.h"
#include "service_registry_fixture.h"
#include "services/protocol_format.h"
#include "web/request/api_path.h"
#include "web/request/http_request.h"

namespace vantorel {
namespace {

using test_support::RegistryWorld;

// `text` with each "{name}" replaced by the namespace URI it stands for.
std::string Expand(std::string text) {
  const std::string common = NSquemot::kActionsNamespace;
  // The last entry stands for a JSON namespace in capitals, although its placeholder reads {HTTP}.
  // The search is case sensitive, so it is never taken for {http}. Names go in with their braces,
  // so {json} does not match inside {jsonrpc}.
  const std::pair<std::string, std::string> names[] = {
      {"{http}", common + "http"},
      {"{json}", common + "json"},
      {"{jsonrpc}", common + "jsonrpc"},
      {"{jsonwsp}", common + "jsonwsp"},
      {"{xml}", common + "xml"},
      {"{text}", common + "text"},
      {"{empty}", common + "empty"},
      {"{soap}", NSquemot::kSoapEnvelopeNamespace},
      {"{HTTP}", "HTTP://VANTOREL.ORG/ACTIONS/JSON"},
  };
  for (const auto& [name, uri] : names) {
    // The next search starts behind the URI just inserted: the inserted text is not scanned again,
    // and the loop ends even if a URI held a placeholder.
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + uri.size())) {
      text.replace(at, name.size(), uri);
    }
  }
  return text;
}

// What one call leaves behind, gathered from three places: the return value, the output Buffer and
// the request that the writer changed.
struct Answer {
  bool ok = false;
  std::string body;
  std::string type;
  int16_t status = 0;
  uint8_t outcome = 0;
};

// Runs one response through WriteServiceResponse with a new request, so no type or status carries
// over from an earlier case. The format is fixed to kFormatJson, which is why the faults further
// down show "json" as their protocol format.
Answer Encode(ServiceRegistry& registry, const std::string& response, SoapService* service = nullptr,
              const std::string& preset_type = "", bool pass_through = false) {
  HttpRequest request(false);
  request.reply_type = preset_type;
  // The request needs a path of its own because the outcome is read back through api_path after
  // the call.
  request.api_path = std::make_unique<ApiPath>(kApiService, u"svc", true);
  NSquemot::Buffer output;
  NSquemot::Buffer written;
  written.AppendCopy(response.data(), static_cast<int64_t>(response.size()));
  Answer answer;
  answer.ok = WriteServiceResponse(registry, output, written, kFormatJson, &request, pass_through, service);
  // Checked here rather than in the tests, so it holds for answers that fail as well as for those
  // that are written.
  EXPECT_EQ(written.Available(), 0U) << "the answer Buffer is emptied";
  output.MoveToStdString(answer.body);
  answer.type = request.reply_type;
  answer.status = request.status_override;
  // The mask keeps the low four bits of the status, the part that the kOutcome constants are
  // compared with. Whatever the higher bits hold does not affect these tests.
  answer.outcome = request.api_path->status() & 0x0F;
  return answer;
}

// Puts `depth` nested <a> elements under the root, so the whole document is depth + 1 levels deep:
// Nested(kAnswerDepthLimit) is one level too deep and Nested(kAnswerDepthLimit - 1) is exactly at
// the bound. Each level adds 7 characters, 3 for the start tag and 4 for the end tag, a number the
// last row of the table below counts on.
std::string Nested(int depth) {
  std::string text = Expand("<t:x xmlns:t=\"{text}\">");
  for (int i = 0; i < depth; ++i) text += "<a>";
  for (int i = 0; i < depth; ++i) text += "</a>";
  return text + "</t:x>";
}

TEST(ServiceResponse, TheRootsNamespacePicksTheBody) {
  RegistryWorld world;
  // One answer written without a service. Both `response` and `body` go through Expand, so an
  // expected body may use the placeholders too. An empty `type` and a `status` of 0 mean that the
  // answer set neither on the request.
  struct Case {
    const char* name;
    std::string response;
    std::string body;
    const char* type;
    int16_t status;
    // The reply type the request carries before the call. It is kept unless the root brings its
    // own content-type.
    const char* preset = "";
    bool pass_through = false;
  };
  // The compact JSON row writes its members as a, n, l but expects a, l, n: the order of the
  // output is not the order of the elements. The last row cuts its expected body out of its own
  // input: it skips the root's start tag and takes (kAnswerDepthLimit - 1) * 7 characters, which
  // is all the nested tags without the closing </t:x>.
  const Case cases[] = {
      {"an HTTP envelope holding text: the text as written, with the status and type it asks for",
       "<h:root xmlns:h=\"{http}\" http-state=\"201\" content-type=\"text/csv\">a;b</h:root>", "a;b", "text/csv", 201},
      {"an empty HTTP envelope: no body, no content type", "<h:root xmlns:h=\"{http}\" http-state=\"204\"/>", "", "",
       204},
      {"an HTTP envelope of spaces only, a no-break space among them, has no child",
       "<h:root xmlns:h=\"{http}\"> \n\xC2\xA0\t</h:root>", "", "", 0},
      {"an HTTP envelope around one jsn object: compact JSON",
       "<h:root xmlns:h=\"{http}\">\n  <jsn:root xmlns:jsn=\"{json}\" type=\"object\"><a type=\"string\">x y</a>"
       "<n type=\"number\">1.5</n><l type=\"array\"><jsn:element type=\"boolean\">true</jsn:element></l>"
       "</jsn:root>\n</h:root>",
       "{\"a\":\"x y\",\"l\":[true],\"n\":1.5}", "application/json", 0},
      {"an HTTP envelope around two nodes: its content as written",
       "<h:root xmlns:h=\"{http}\"><a/>t &amp; u<b>&lt;</b></h:root>", "<a/>t &amp; u<b>&lt;</b>", "text/plain", 0},
      {"an empty jsn array", "<jsn:root xmlns:jsn=\"{json}\" type=\"array\"/>", "[]", "application/json", 0},
      {"a JSON-RPC answer is the object its template wrote",
       "<r:root xmlns:r=\"{jsonrpc}\" xmlns:jsn=\"{json}\" type=\"object\"><id type=\"number\">7</id></r:root>",
       "{\"id\":7}", "application/json", 0},
      {"a JSON-WSP answer",
       "<w:root xmlns:w=\"{jsonwsp}\" type=\"array\"><jsn:element xmlns:jsn=\"{json}\">"
       "a</jsn:element></w:root>",
       "[\"a\"]", "application/json", 0},
      {"namespace URIs are compared lower-cased", "<j:root xmlns:j=\"{HTTP}\" type=\"array\"/>", "[]",
       "application/json", 0},
      {"a SOAP envelope in the HTTP envelope takes the declaration of its prefix",
       "<h:root xmlns:h=\"{http}\" xmlns:s=\"{soap}\"><s:Envelope><s:Body><x/></s:Body></s:Envelope></h:root>",
       "<s:Envelope xmlns:s=\"{soap}\"><s:Body><x/></s:Body></s:Envelope>", "text/xml", 0},
      {"a SOAP envelope at the root goes as written",
       "<?xml version=\"1.0\"?>\n<s:Envelope xmlns:s=\"{soap}\"> <s:Body/> </s:Envelope>",
       "<s:Envelope xmlns:s=\"{soap}\"> <s:Body/> </s:Envelope>", "text/xml", 0},
      {"an xml answer: its first child element",
       "<m:root xmlns:m=\"{xml}\">lead<order id=\"1\"><l/></order><n/></m:root>", "<order id=\"1\"><l/></order>",
       "text/xml", 0},
      {"a text answer: its content as written, entities not decoded",
       "<txt:content xmlns:txt=\"{text}\">a &amp; b</txt:content>", "a &amp; b", "text/plain", 0},
      {"any other namespace: the root's content, not what lies around it",
       "<?xml version=\"1.0\"?><!-- > --><t:x xmlns:t=\"urn:other\">a<b/>c</t:x><!-- < -->", "a<b/>c", "text/plain", 0},
      {"an empty answer: no body and no content type", "<e:root xmlns:e=\"{empty}\">ignored</e:root>", "", "", 0},
      {"text that is not XML goes as bytes", "a < b", "a < b", "application/octet-stream", 0},
      {"a content type already set stays", "<jsn:root xmlns:jsn=\"{json}\" type=\"array\"/>", "[]", "text/x-set", 0,
       "text/x-set"},
      {"but the root's content-type replaces it",
       "<jsn:root xmlns:jsn=\"{json}\" type=\"array\" content-type=\"application/x-json\"/>", "[]",
       "application/x-json", 0, "text/x-set"},
      {"a pass-through answer goes byte for byte and sets nothing",
       "<h:root xmlns:h=\"{http}\" http-state=\"201\" content-type=\"a/b\"> x </h:root>",
       "<h:root xmlns:h=\"{http}\" http-state=\"201\" content-type=\"a/b\"> x </h:root>", "", 0, "", true},
      // The DOM would expand the entity into an element the text does not
      // show, so no element of it could be located.
      {"a document type declaration: bytes",
       "<!DOCTYPE r [<!ENTITY e \"<x/>\">]><m:root xmlns:m=\"{xml}\">&e;</m:root>",
       "<!DOCTYPE r [<!ENTITY e \"<x/>\">]><m:root xmlns:m=\"{xml}\">&e;</m:root>", "application/octet-stream", 0},
      {"nesting past the bound: bytes", Nested(kAnswerDepthLimit), Nested(kAnswerDepthLimit),
       "application/octet-stream", 0},
      {"nesting at the bound is read", Nested(kAnswerDepthLimit - 1),
       Nested(kAnswerDepthLimit - 1)
           .substr(Expand("<t:x xmlns:t=\"{text}\">").size(), static_cast<size_t>(kAnswerDepthLimit - 1) * 7),
       "text/plain", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = Encode(*world.registry, Expand(c.response), nullptr, c.preset, c.pass_through);
    EXPECT_TRUE(answer.ok);
    // The expected body is expanded as well, because copied SOAP elements carry their namespace
    // URI and the rows sent as bytes repeat the root's declaration.
    EXPECT_EQ(answer.body, Expand(c.body));
    EXPECT_EQ(answer.type, c.type);
    EXPECT_EQ(answer.status, c.status);
  }
  // One world serves all rows, so a message from any of them would show here. Falling back to
  // bytes, for text that is not XML or for nesting too deep, is thus a normal answer and not
  // something to log.
  EXPECT_TRUE(world.log.lines().empty()) << test_support::Joined(world.log);
}

// Every prefixed element of `body` has a namespace, so the copy stands on
// its own.
bool NamespacesDeclared(const std::string& body) {
  QDomDocument document;
  // The second argument turns namespace processing on. Without it Qt leaves prefix() and
  // namespaceURI() empty, the loop would find no prefixed element, and the check would pass for
  // any well-formed body.
  if (!document.setContent(QByteArray::fromStdString(body), true)) return false;
  const QDomNodeList elements = document.elementsByTagName(QStringLiteral("*"));
  for (int i = 0; i < elements.count(); ++i) {
    const QDomElement element = elements.at(i).toElement();
    // An element without a prefix may rightly be in no namespace, so only prefixed ones are
    // tested.
    if (!element.prefix().isEmpty() && element.namespaceURI().isEmpty()) return false;
  }
  return true;
}

// The element to copy is the one the parser found, whatever text around it
// looks like its tags, and it carries each declaration once.
TEST(ServiceResponse, TheCopiedElementIsTheParsedOneWithItsDeclarationsOnce) {
  RegistryWorld world;
  // In the first row both the envelope and the element declare s, and the copy may hold just one
  // of them, since a repeated attribute is not well-formed XML. In the second row m is used only
  // by <m:a> deeper down, yet its declaration must move up to the copied <s:Envelope>, because the
  // root that held it is left behind.
  struct Case {
    const char* name;
    const char* response;
    const char* body;
  } cases[] = {
      {"an element declaring the prefix the envelope also declares",
       "<h:root xmlns:h=\"{http}\" xmlns:s=\"{soap}\"><s:Envelope xmlns:s=\"{soap}\"><s:Body/></s:Envelope></h:root>",
       "<s:Envelope xmlns:s=\"{soap}\"><s:Body/></s:Envelope>"},
      {"declarations of prefixes used below the element, each once",
       "<h:root xmlns:h=\"{http}\" xmlns:s=\"{soap}\" xmlns:m=\"urn:m\"><s:Envelope><s:Body><m:a><m:b/></m:a>"
       "</s:Body></s:Envelope></h:root>",
       "<s:Envelope xmlns:s=\"{soap}\" xmlns:m=\"urn:m\"><s:Body><m:a><m:b/></m:a></s:Body></s:Envelope>"},
      {"a URI with markup characters is written escaped",
       "<h:root xmlns:h=\"{http}\" xmlns:s=\"{soap}\" "
       "xmlns:q=\"urn:a&quot;&amp;b\"><s:Envelope><q:v/></s:Envelope></h:root>",
       "<s:Envelope xmlns:s=\"{soap}\" xmlns:q=\"urn:a&quot;&amp;b\"><q:v/></s:Envelope>"},
      {"<x> inside <xm:root>", "<xm:root xmlns:xm=\"{xml}\"><x>1</x></xm:root>", "<x>1</x>"},
      {"a nested element of the same name", "<m:root xmlns:m=\"{xml}\"><a><a>in</a><b/></a><a>next</a></m:root>",
       "<a><a>in</a><b/></a>"},
      {"tags inside a comment, a CDATA section, an instruction and an attribute are no tags",
       "<m:root xmlns:m=\"{xml}\" q='\">'><!-- <a>no</a> --><?p <a>?><a k=\"/>\"><![CDATA[</a>]]>yes</a>"
       "</m:root>",
       "<a k=\"/>\"><![CDATA[</a>]]>yes</a>"},
      {"an xml answer in the HTTP envelope: the child takes the declarations it inherits",
       "<h:root xmlns:h=\"{http}\" xmlns:o=\"urn:o\"><m:root xmlns:m=\"{xml}\"><o:order><o:line/></o:order></m:root>"
       "</h:root>",
       "<o:order xmlns:o=\"urn:o\"><o:line/></o:order>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = Encode(*world.registry, Expand(c.response));
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.body, Expand(c.body));
    // Every row ends in a SOAP envelope or the child of an xml answer, so one type fits the whole
    // table.
    EXPECT_EQ(answer.type, "text/xml");
    // The comparison above pins the text. This one has a parser resolve the prefixes, so a wrong
    // expected body in the table would also be noticed.
    EXPECT_TRUE(NamespacesDeclared(answer.body)) << answer.body;
  }
}

// A status outside 100-599 or a content type with a control character is
// not taken; one message per answer names what was refused.
TEST(ServiceResponse, AnswerControlsOutsideTheirFormAreRefusedAndLoggedOnce) {
  // With the line feed in front, the last row's value has 201 characters. The message shows 64 of
  // them: the "?" that replaces the line feed and 63 letters.
  const std::string long_type(200, 'a');
  // The status row 65736 is 65536 + 200: cut to 16 bits before the range check it would pass as
  // 200. The control characters are written as references such as &#13; because an XML parser
  // turns a literal line break in an attribute into a space, while a reference reaches the value
  // as the real character.
  struct Case {
    const char* name;
    // Spliced into the root's start tag as it stands, so a row can give one control or both.
    std::string attributes;
    int16_t status;
    const char* type;
    std::string logged;  // empty: nothing logged
  } cases[] = {
      {"the lowest status", "http-state=\"100\"", 100, "text/plain", ""},
      {"the highest status", "http-state=\"599\"", 599, "text/plain", ""},
      {"status 99", "http-state=\"99\"", 404, "text/plain", "http-state=\"99\""},
      {"status 600", "http-state=\"600\"", 404, "text/plain", "http-state=\"600\""},
      {"status abc", "http-state=\"abc\"", 404, "text/plain", "http-state=\"abc\""},
      {"status past 16 bits", "http-state=\"65736\"", 404, "text/plain", "http-state=\"65736\""},
      {"a content type with CR LF", "content-type=\"text/html&#13;&#10;Set-Cookie: a=b\"", 404, "text/plain",
       "content-type=\"text/html??Set-Cookie: a=b\""},
      {"a content type with DEL", "content-type=\"text/html&#127;\"", 404, "text/plain", "content-type=\"text/html?\""},
      {"both refused: one message", "http-state=\"0\" content-type=\"a&#9;b\"", 404, "text/plain",
       "http-state=\"0\" content-type=\"a?b\""},
      {"a refused status beside a good type", "http-state=\"6000\" content-type=\"text/csv; charset=utf-8\"", 404,
       "text/csv; charset=utf-8", "http-state=\"6000\""},
      {"a long value is cut in the message", "content-type=\"&#10;" + long_type + "\"", 404, "text/plain",
       "content-type=\"?" + long_type.substr(0, 63) + "\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for each row, so that the log holds the messages of this answer alone.
    RegistryWorld world;
    HttpRequest request(false);
    // A value that no row asks for. Finding 404 afterwards shows that a refused status left the
    // request as it was, while 100 and 599 replace it.
    request.status_override = 404;
    NSquemot::Buffer output;
    NSquemot::Buffer written;
    // The root is in the text namespace, so an answer whose content type is refused falls back to
    // text/plain.
    const std::string response = Expand("<t:x xmlns:t=\"{text}\" " + c.attributes + ">body</t:x>");
    written.AppendCopy(response.data(), static_cast<int64_t>(response.size()));
    // A refused control does not fail the answer: the call still returns true in every row.
    EXPECT_TRUE(WriteServiceResponse(*world.registry, output, written, 0, &request, false, nullptr));
    EXPECT_EQ(request.status_override, c.status);
    EXPECT_EQ(request.reply_type, c.type);
    const std::vector<std::string> logged = world.log.Texts(kMsgAnswerControlIgnored);
    if (c.logged.empty()) {
      EXPECT_TRUE(logged.empty()) << test_support::Joined(world.log);
    } else {
      // Comparing with a list of one element also proves the count: the row that refuses both
      // controls must give one message naming the two, not two messages.
      EXPECT_EQ(logged, std::vector<std::string>{c.logged});
    }
  }
}

// With a service the failure is answered by its fault (status 500 and the
// outcome); without one the answer is only false.
TEST(ServiceResponse, ConversionFailuresAnswerTheServicesFault) {
  RegistryWorld world;
  // The fault stylesheet copies its parameters into <r> and <p>, so the body of a fault shows
  // which reason and which protocol format it was called with.
  world.Shared("soap-error.xsl",
               test_support::StylesheetWriting(
                   "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault><r>"
                   "<xsl:value-of select=\"$Reason\"/></r><p><xsl:value-of select=\"$protocolFormat\"/></p>"
                   "</s:Fault></s:Body></s:Envelope>",
                   "<xsl:param name=\"Reason\"/><xsl:param name=\"protocolFormat\"/>"));
  world.Shared("svc/settings.mxl",
               "<service><action-step><substep temp=\"a.xsl\"><input from=\"0\"/></substep></action-step></service>");
  world.Shared("svc/a.xsl", test_support::kPlainStylesheet);
  world.Shared("svc/extract-soap.xsl", test_support::kPlainStylesheet);
  // The service stays in use through the whole table and is given back by ReleaseService after the
  // last row.
  SoapService* service = world.registry->GetServiceInFolder(u"svc", u"svc", &world.log);
  ASSERT_NE(service, nullptr) << test_support::Joined(world.log);
  // The row with <x/> and <y> shows that the choice is not retried: the first child element is the
  // body, and when it is one empty tag the answer fails even though the next child has content.
  struct Case {
    const char* name;
    const char* response;
    const char* reason;
    uint8_t outcome;
    const char* type;  // without a service
  } cases[] = {
      {"a jsn root that declares a scalar", "<jsn:root xmlns:jsn=\"{json}\" type=\"string\">x</jsn:root>",
       "Conversion to JSON failed.", kOutcomeJsonConversionFailed, "application/json"},
      {"a jsn root whose content does not fit its type",
       "<h:root xmlns:h=\"{http}\"><jsn:root xmlns:jsn=\"{json}\" type=\"object\"><n type=\"number\">x</n>"
       "</jsn:root></h:root>",
       "Conversion to JSON failed.", kOutcomeJsonConversionFailed, "application/json"},
      {"an xml answer whose first child is one empty tag", "<m:root xmlns:m=\"{xml}\"><x/><y>later</y></m:root>",
       "Something failed.", kOutcomeBodyNotExtracted, "text/xml"},
      {"an xml answer without a child element", "<m:root xmlns:m=\"{xml}\">text</m:root>", "Something failed.",
       kOutcomeBodyNotExtracted, "text/xml"},
      {"a SOAP envelope written as one empty tag", "<s:Envelope xmlns:s=\"{soap}\"/>", "Something failed.",
       kOutcomeBodyNotExtracted, "text/xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The return value is false although a body was written: with a service, false means that the
    // output holds a fault instead of the answer.
    const Answer faulted = Encode(*world.registry, Expand(c.response), service);
    EXPECT_FALSE(faulted.ok);
    // The reason comes from the table, "json" from the format that Encode passes.
    EXPECT_NE(faulted.body.find(std::string("<r>") + c.reason + "</r><p>json</p>"), std::string::npos) << faulted.body;
    EXPECT_EQ(faulted.status, 500);
    EXPECT_EQ(faulted.outcome, c.outcome);
    EXPECT_EQ(faulted.type, "text/xml") << "the fault's own type comes first";

    // The same response without a service. Body, status and outcome stay empty, but the type of
    // the intended body is already on the request, so a set type does not mean that something was
    // written.
    const Answer bare = Encode(*world.registry, Expand(c.response));
    EXPECT_FALSE(bare.ok);
    EXPECT_EQ(bare.body, "");
    EXPECT_EQ(bare.status, 0);
    EXPECT_EQ(bare.outcome, 0);
    EXPECT_EQ(bare.type, c.type);
  }
  // The reader's own messages reach the instance's log.
  EXPECT_FALSE(world.log.Texts(NSquemot::kMsgJsonTypeMismatch).empty()) << test_support::Joined(world.log);
  ServiceRegistry::ReleaseService(*service);
}

}  // namespace
}  // namespace vantorel

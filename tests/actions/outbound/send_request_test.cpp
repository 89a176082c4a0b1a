// send-request through the dispatcher against the loopback HTTP fixture, with
// the real authorized sending of the OAuth client over a host whose
// server-authentication profiles and bearers the tests choose.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <QDomDocument>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "actions/action_dispatcher.h"
#include "actions/outbound/send_request_action.h"
#include "actions/outbound/send_request_spec.h"
#include "files/live_file_output_host.h"
#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "foundation/log/message_collector.h"
#include "net/http_fixture.h"
#include "read_file.h"
#include "support/action_fixture.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

using test_support::HttpFixture;

// Supplies the profiles and bearers that the real sending code asks for. The tests fill the map,
// and a name that is not in it counts as an unknown profile.
class ProfileOAuthHost final : public OAuthClientHost {
 public:
  std::optional<HeldBearer> HoldBearer(std::string_view /*profile*/, std::string_view /*scope*/,
                                       const UserEntry* /*user*/, std::string_view /*target*/,
                                       OAuthToken* /*request_token*/, NSquemot::GeneralLog* /*log*/) override {
    // This is what drives authentication="oauth" into its ticket error in the exchange failure
    // test.
    return std::nullopt;  // no provider gives a token here
  }
  // Gives back a copy, so the sender may change its profile without touching the map. The target
  // and the user play no part in the choice.
  std::optional<WebAuthProfile> ServerProfile(std::string_view profile, std::string_view /*target*/,
                                              const UserEntry* /*user*/, NSquemot::GeneralLog* /*log*/) override {
    const auto found = profiles.find(std::string(profile));
    if (found == profiles.end()) return std::nullopt;
    return found->second;
  }
  std::map<std::string, WebAuthProfile> profiles;
};

// Joins the action to the real sender: settings and file output come from members the tests write
// to, and sending passes through with the profile host added.
class FixtureOutboundHost final : public OutboundRequestHost {
 public:
  // Settings are handed out by value on each call, so a change made between two sends holds for
  // the next one.
  OutboundSettings OutboundRequestSettings() const override { return settings; }
  bool SendAuthorizedRequest(HttpClientMessage& message, AuthorizedRequest request,
                             NSquemot::GeneralLog* log) override {
    // The namespace has to be spelled out, because inside the class the plain name finds this
    // member function and not the free one.
    return vantorel::SendAuthorizedRequest(oauth, message, std::move(request), log);
  }
  FileOutputHost& AnswerFileOutputHost() override { return files; }

  OutboundSettings settings;
  ProfileOAuthHost oauth;
  test_support::LiveFileOutputHost files;
};

// Each test starts its own HTTP fixture, passes it to UseFixture and then calls Send. The action
// runs through the dispatcher and a real connection, so the checks see the complete reply.
class SendRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    users_ = test_support::ActionUsers();
    host_.users = users_.get();
    ASSERT_TRUE(RegisterOutboundActions(host_.registry, outbound_));
    // The fixture listens on the loopback address, which the destination rule refuses by default
    // in these terms; without this setting no test could reach it.
    outbound_.settings.allow_local_requests = true;
    WebAuthProfile basic;
    // Kind b sends user and password as Basic: "svc:pw" encodes to c3ZjOnB3, the text the header
    // and trace tests look for.
    basic.kind = 'b';
    basic.basic_user = "svc";
    basic.basic_password = "pw";
    WebAuthProfile token;
    token.kind = 't';
    // For kind t the token travels in the user field and goes out as "Bearer stored-token"; no
    // password is needed.
    token.basic_user = "stored-token";
    WebAuthProfile none;
    // A known profile that adds no Authorization header, unlike an unknown name, which is an
    // error.
    none.kind = 'n';
    outbound_.oauth.profiles = {{"basic", basic}, {"token", token}, {"none", none}};
  }

  struct Answer {
    std::string reply;
    bool result = false;
  };

  // Runs one send-request element (its text with "URL" standing for the
  // fixture's address) for the plain user.
  Answer Send(const std::string& element, ActionClientConnection* connection = nullptr) {
    std::string text = element;
    // Every occurrence is replaced, and only the upper-case word matches, so the url attribute's
    // own name is left alone. The search resumes at the inserted address, which must therefore not
    // contain "URL" itself.
    for (std::size_t at = text.find("URL"); at != std::string::npos; at = text.find("URL", at)) {
      text.replace(at, 3, base_);
    }
    QDomDocument document;
    // The wrapping element declares the prefix p for the cases that use it and gives the
    // dispatcher a parent whose children are the actions. The check is not fatal, since a fatal
    // one cannot be used in a function that returns a value.
    EXPECT_TRUE(document.setContent(QString::fromStdString("<r xmlns:p=\"urn:p\">" + text + "</r>"))) << text;
    NSquemot::Buffer reply;
    NSquemot::RequestContext context(nullptr);
    UserEntry* user = users_->FindByKey(test_support::kPlainUser);
    // The read lock is taken before the context is told that it holds the user, and is given back
    // only after the actions have run. Nothing between the two may return early.
    user->LockRead();
    context.user_entry = user;
    context.flags |= NSquemot::kContextHoldsUser;
    // All three database slots stay empty, so these tests run send-request with no database open.
    std::unique_ptr<ServerDatabase> main;
    std::unique_ptr<LogonDatabase> query;
    std::unique_ptr<ServerDatabase> archive;
    NSquemot::MessageCollector log(0, &reply);
    RequestFrame frame(host_, document.documentElement(), reply, context, &main, &query, &archive, log);
    // Null means that the request did not come from the web, which is what makes the bracketed
    // source names fail.
    frame.connection = connection;
    Answer answer;
    answer.result = ExecuteActions(frame);
    // Takes the text out of the buffer once the actions are finished, so the caller keeps it after
    // the buffer is gone.
    reply.MoveToStdString(answer.reply);
    user->UnlockRead();
    return answer;
  }

  // Must be called before Send and before a table of cases that builds its expected text from
  // base_. The address has no path, so "URL/echo" becomes the fixture's address followed by /echo.
  void UseFixture(const HttpFixture& fixture) { base_ = fixture.Url(""); }

  test_support::RecordingActionHost host_;
  std::unique_ptr<UserTable> users_;
  FixtureOutboundHost outbound_;
  std::string base_;
};

// Uses libxml2 as a second reader beside Qt's. It returns null for text that is not well-formed,
// and the options keep it silent and off the network.
bool ParsesAsXml(const std::string& text) {
  xmlDocPtr document = xmlReadMemory(text.data(), static_cast<int>(text.size()), "reply.xml", nullptr,
                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (document == nullptr) return false;
  xmlFreeDoc(document);
  return true;
}

// Every element here is wrong in one attribute or in its body, and must be refused before a
// connection is opened.
TEST_F(SendRequestTest, AttributeFailuresAnswerTheParameterErrorAndConnectNowhere) {
  HttpFixture fixture;
  REQUIRE_HTTP_FIXTURE(fixture);
  UseFixture(fixture);
  test_support::TemporaryDirectory certificates;
  // Gives the certificate cases a folder to be relative to, so that "../c.pem", "..\k.pem" and
  // "/etc/c.pem" are names that would lead out of it. The first of these cases fails for a chain
  // without its key.
  outbound_.settings.cert_path = certificates.path();
  // The limits are tried one past the end: 4294967296 is 2 to the 32nd and 65536 is 2 to the 16th.
  // In hex, "4g" has a wrong digit and "abc" an odd count. Values with a doubly escaped line break
  // still hold a character reference after XML parsing, and must be refused because the action
  // decodes once more. The translation set " =" keeps the space it lists, which would split the
  // request line.
  const char* const cases[] = {
      R"(<send-request url="URL/echo" timeout="10s"/>)",
      R"(<send-request url="URL/echo" timeout="+5"/>)",
      R"(<send-request url="URL/echo" timeout="-5"/>)",
      R"(<send-request url="URL/echo" timeout="4294967296"/>)",
      R"(<send-request url="URL/echo" size-limit="1k"/>)",
      R"(<send-request url="URL/echo" accepted-state="65536"/>)",
      R"(<send-request url="URL/echo" accepted-state=" 200"/>)",
      R"(<send-request url="URL/echo" post="hex">4g</send-request>)",
      R"(<send-request url="URL/echo" post="hex">abc</send-request>)",
      R"(<send-request url="URL/echo" post="base64">!!!!</send-request>)",
      R"(<send-request url="URL/echo" post="json"><a/></send-request>)",
      R"(<send-request url="URL/echo" authentication="server"/>)",
      R"(<send-request url="URL/echo" authentication="OAuth" scope="s"/>)",
      R"(<send-request url="URL/echo" authentication="bearer" bearer="a&amp;#13;&amp;#10;X-Injected: 1"/>)",
      R"(<send-request url="URL/echo" cert-chain="c.pem"/>)",
      R"(<send-request url="URL/echo" cert-chain="../c.pem" cert-key="k.pem"/>)",
      R"(<send-request url="URL/echo" cert-chain="c.pem" cert-key="..\k.pem"/>)",
      R"(<send-request url="URL/echo" cert-chain="/etc/c.pem" cert-key="k.pem"/>)",
      R"(<send-request url="URL/echo" http-method="GET X"/>)",
      R"(<send-request url="URL/echo" http-method="G(T"/>)",
      R"(<send-request url="URL/echo" authentication="server" profile="basic" http-method="TRACE"/>)",
      R"(<send-request url="URL/echo" authentication="server" profile="basic" http-method="trace"/>)",
      R"(<send-request url="URL/a HTTP/1.0"/>)",
      R"(<send-request url="URL/echo?q=a b" url-translate=" ="/>)",
      R"(<send-request url="URL/echo&amp;#13;&amp;#10;X-Injected: 1"/>)",
      R"(<send-request url="URL/echo&#13;&#10;X-Injected: 1"/>)",
      R"(<send-request url="URL/echo" content-type="text/plain&amp;#10;X-Injected: 1"/>)",
  };
  for (const char* element : cases) {
    const Answer answer = Send(element);
    EXPECT_FALSE(answer.result) << element;
    // Searching backwards from position 0 tests for a prefix; the text after the opening tag is
    // left open.
    EXPECT_EQ(answer.reply.rfind(R"(<send-request type="error" detail="Nerozpoznany parametr">)", 0), 0u)
        << element << "\n"
        << answer.reply;
    EXPECT_TRUE(ParsesAsXml(answer.reply)) << answer.reply;
  }
  // Counted after the whole loop, so a single connection from any of the cases fails the test.
  EXPECT_EQ(fixture.Connections(), 0);
}

// The fixture's /echo answers with the request it received, so what was sent can be read in the
// reply.
TEST_F(SendRequestTest, TheRequestCarriesTheBodyMethodHeadersAndAuthorizationAsked) {
  HttpFixture fixture;
  REQUIRE_HTTP_FIXTURE(fixture);
  UseFixture(fixture);
  struct Case {
    const char* element;
    std::vector<std::string> present;  // in the echoed request
    std::vector<std::string> absent;
  };
  // Both 3c612f3E and PGEvPg== decode to "<a/>". Translation touches only the part after "?": min
  // encodes the space, plus also "+", fn also "/" and "=", alnum everything but letters and
  // digits, all everything. Any other word lists the characters to keep, so "b=" turns "ab=c d"
  // into "%61b=%63%20%64". The password "p&amp;amp;" is decoded twice to "p&", giving dTpwJg==. A
  // password without a user name, a bearer without a value and an unknown authentication word send
  // no header and still succeed.
  const Case cases[] = {
      {R"(<send-request url="URL/echo"/>)", {"GET /echo HTTP/1.1\n"}, {"Authorization"}},
      {R"(<send-request url="URL/echo" post="HEX">3c612f3E</send-request>)",
       {"POST /echo HTTP/1.1\n", "Content-Type: text/xml\n", "\n<a/>"},
       {}},
      {R"(<send-request url="URL/echo" post="Base64">PGEvPg==</send-request>)", {"\n<a/>"}, {}},
      {R"(<send-request url="URL/echo" post="XML" xmlns:q="urn:q"><p:a q:b="1">x</p:a></send-request>)",
       {R"(xmlns:p="urn:p")", R"(xmlns:q="urn:q")", R"(q:b="1")", ">x</p:a>"},
       {}},
      {R"(<send-request url="URL/echo" post="xml-replace"><a>1#>##2</a></send-request>)", {">1&gt;2</a>"}, {}},
      {R"(<send-request url="URL/echo" post="json"><j type="object"><k>v</k></j></send-request>)",
       {"Content-Type: application/json\n", "\n{\"k\":\"v\"}"},
       {}},
      {R"(<send-request url="URL/echo" post="json" content-type="text/json"><j type="object"><k>v</k></j></send-request>)",
       {"Content-Type: text/json\n"},
       {}},
      {R"(<send-request url="URL/echo" post="text">a &lt; b</send-request>)", {"\na < b"}, {}},
      {R"(<send-request url="URL/echo" http-method="PUT" post="text">x</send-request>)", {"PUT /echo HTTP/1.1\n"}, {}},
      {R"(<send-request url="URL/echo" http-header-b="X-B: 2" http-header-a="X-A: 1" HTTP-Header-c=""/>)",
       {"X-A: 1\nX-B: 2\n"},
       {}},
      {R"(<send-request url="URL/echo" url-translate="fn"/>)", {"GET /echo HTTP/1.1\n"}, {}},
      {R"(<send-request url="URL/echo?q=a b/c" url-translate="FN"/>)", {"GET /echo?q%3Da%20b%2Fc HTTP/1.1\n"}, {}},
      {R"(<send-request url="URL/echo?q=a b/c+d" url-translate="min"/>)", {"GET /echo?q=a%20b/c+d HTTP/1.1\n"}, {}},
      {R"(<send-request url="URL/echo?q=a b/c+d" url-translate="true"/>)", {"GET /echo?q=a%20b/c+d HTTP/1.1\n"}, {}},
      {R"(<send-request url="URL/echo?q=a b/c+d" url-translate="plus"/>)", {"GET /echo?q=a%20b/c%2Bd HTTP/1.1\n"}, {}},
      {R"(<send-request url="URL/echo?q=a-b.c" url-translate="alnum"/>)", {"GET /echo?q%3Da%2Db%2Ec HTTP/1.1\n"}, {}},
      {R"(<send-request url="URL/echo?ab" url-translate="all"/>)", {"GET /echo?%61%62 HTTP/1.1\n"}, {}},
      {R"(<send-request url="URL/echo?ab=c d" url-translate="b="/>)", {"GET /echo?%61b=%63%20%64 HTTP/1.1\n"}, {}},
      {R"(<send-request url="URL/echo?q=é" url-translate="fn"/>)", {"GET /echo?q%3D%C3%A9 HTTP/1.1\n"}, {}},
      {R"(<send-request url="URL/echo?q=a/b" url-translate="False"/>)", {"GET /echo?q=a/b HTTP/1.1\n"}, {}},
      {R"(<send-request url="URL/echo" authentication="server" profile="basic"/>)",
       {"Authorization: Basic c3ZjOnB3\n"},
       {}},
      {R"(<send-request url="URL/echo" authentication="Server" profile="token"/>)",
       {"Authorization: Bearer stored-token\n"},
       {}},
      {R"(<send-request url="URL/echo" authentication="server" profile="none"/>)", {}, {"Authorization"}},
      {R"(<send-request url="URL/echo" authentication="client" user-name="u" password="p&amp;amp;"/>)",
       {"Authorization: Basic dTpwJg==\n"},
       {}},
      {R"(<send-request url="URL/echo" authentication="client" user-name="u"/>)", {"Authorization: Basic dTo=\n"}, {}},
      {R"(<send-request url="URL/echo" authentication="client" password="p"/>)", {}, {"Authorization"}},
      {R"(<send-request url="URL/echo" authentication="bearer" bearer="tok"/>)", {"Authorization: Bearer tok\n"}, {}},
      {R"(<send-request url="URL/echo" authentication="bearer"/>)", {}, {"Authorization"}},
      {R"(<send-request url="URL/echo" authentication="kerberos" bearer="tok"/>)", {}, {"Authorization"}},
  };
  for (const Case& c : cases) {
    const Answer answer = Send(c.element);
    EXPECT_TRUE(answer.result) << c.element << "\n" << answer.reply;
    // The fixed start also shows that an echoed request is written as text with state 200,
    // whatever was posted.
    EXPECT_EQ(answer.reply.rfind(R"(<send-request type="ok" coded="txt" http-state="200")", 0), 0u) << c.element << "\n"
                                                                                                    << answer.reply;
    for (const std::string& text : c.present) {
      // The reply escapes the echoed text, so a wanted piece such as "\n<a/>" is found only in its
      // escaped form. Both forms are tried, which lets the cases be written plainly.
      const std::string escaped = QString::fromStdString(text).toHtmlEscaped().toStdString();
      EXPECT_TRUE(answer.reply.find(text) != std::string::npos || answer.reply.find(escaped) != std::string::npos)
          << c.element << " lacks " << text << "\n"
          << answer.reply;
    }
    // Only the plain form is searched, which is enough because "Authorization" has no character
    // that escaping would change.
    for (const std::string& text : c.absent) {
      EXPECT_EQ(answer.reply.find(text), std::string::npos) << c.element << "\n" << answer.reply;
    }
  }
}

// Attribute names are read as written (a prefix or another letter case
// names another attribute); the words of authentication and output are
// compared after lowering, and a character that only folds to a letter of
// the word does not make it.
TEST_F(SendRequestTest, AttributesAreReadByTheirExactNames) {
  HttpFixture fixture;
  REQUIRE_HTTP_FIXTURE(fixture);
  UseFixture(fixture);
  struct Case {
    const char* element;
    std::string present;  // in the reply
    // Left empty when there is nothing to rule out.
    std::string absent;
  };
  // Most cases would fail or look different if the odd name were read: Timeout="10s" would be a
  // parameter error and Accepted-State="201" would reject the 200. Character 383 is the long s,
  // which folds to "s" but is not "s" after lowering, so no server authentication starts. BEARER
  // is accepted, yet its token sits in Bearer, which is not the attribute read. The value of debug
  // has to be exactly "true".
  const Case cases[] = {
      {R"(<send-request url="URL/echo" Timeout="10s"/>)", R"(type="ok" coded="txt")", ""},
      {R"(<send-request url="URL/echo" p:timeout="10s"/>)", R"(type="ok" coded="txt")", ""},
      {R"(<send-request url="URL/echo" Accepted-State="201"/>)", R"(type="ok" coded="txt")", ""},
      {R"(<send-request url="URL/echo" OUTPUT="hex"/>)", R"(type="ok" coded="txt")", ""},
      {R"(<send-request url="URL/echo" output="HeX"/>)", R"(type="ok" coded="hex")", ""},
      {R"(<send-request url="URL/echo" output="h&#xE9;x"/>)", R"(type="ok" coded="txt")", ""},
      {R"(<send-request url="URL/echo" authentication="&#383;erver"/>)", R"(type="ok" coded="txt")", "Authorization"},
      {R"(<send-request url="URL/echo" authentication="BEARER" Bearer="tok"/>)", R"(type="ok" coded="txt")",
       "Authorization"},
      {R"(<send-request url="URL/echo" debug="True"/>)", R"(type="ok" coded="txt")", "<vtl:debug"},
      {R"(<send-request url="URL/echo" Debug="true"/>)", R"(type="ok" coded="txt")", "<vtl:debug"},
      {R"(<send-request url="URL/echo" ID="7"/>)", R"(<send-request type="ok" coded="txt")", R"(id=")"},
  };
  for (const Case& c : cases) {
    const Answer answer = Send(c.element);
    EXPECT_TRUE(answer.result) << c.element << "\n" << answer.reply;
    EXPECT_NE(answer.reply.find(c.present), std::string::npos) << c.element << "\n" << answer.reply;
    // An empty text is found at position 0 of any reply, so the check has to be skipped for it.
    if (!c.absent.empty())
      EXPECT_EQ(answer.reply.find(c.absent), std::string::npos) << c.element << "\n" << answer.reply;
  }
}

// Covers the form chosen from the content type when output is absent, each form asked for by name,
// and answers that cannot be converted.
TEST_F(SendRequestTest, OutputsWriteTheAnswerInTheirFormOrTheNonFailingError) {
  HttpFixture fixture;
  REQUIRE_HTTP_FIXTURE(fixture);
  UseFixture(fixture);
  // The bodies are percent-encoded for the fixture, and the ampersand is an entity because the
  // address is put inside an XML attribute. This one decodes to {"k":1}, the 7 bytes in the
  // expected size.
  const std::string json = "/typed?type=application/json&amp;body=%7B%22k%22%3A1%7D";
  const std::string csv = "/typed?type=text/csv&amp;body=a%2Cb%0A1%2C2%0A";
  // Decodes to "<x>1</x>", 8 bytes, which is 3C783E313C2F783E in hex. One body through every form
  // makes the differences between the replies those of the output alone.
  const std::string xml = "/typed?type=text/xml&amp;body=%3Cx%3E1%3C/x%3E";
  struct Case {
    std::string element;
    std::string reply;
    // Stays true even for the two conversion errors: the answer did arrive, so a failed JSON or
    // CSV reading gives an error element without failing the action.
    bool result;
  };
  const Case cases[] = {
      {R"(<send-request id="7" url="URL)" + xml + R"("/>)",
       R"(<send-request type="ok" id="7" coded="xml" http-state="200" content-type="text/xml" size="8"><x>1</x></send-request>)",
       true},
      {R"(<send-request url="URL)" + xml + R"(" output="TXT"/>)",
       R"(<send-request type="ok" coded="txt" http-state="200" content-type="text/xml" size="8">&lt;x&gt;1&lt;/x&gt;</send-request>)",
       true},
      {R"(<send-request url="URL)" + xml + R"(" output="hex"/>)",
       R"(<send-request type="ok" coded="hex" http-state="200" content-type="text/xml" size="8">3C783E313C2F783E</send-request>)",
       true},
      {R"(<send-request url="URL)" + xml + R"(" output="base64"/>)",
       R"(<send-request type="ok" coded="base64" http-state="200" content-type="text/xml" size="8">PHg+MTwveD4=</send-request>)",
       true},
      {R"(<send-request url="URL)" + xml + R"(" output="raw"/>)",
       R"(<send-request type="ok" coded="raw" http-state="200" content-type="text/xml" size="8"><x>1</x></send-request>)",
       true},
      {R"(<send-request url="URL)" + json + R"("/>)",
       R"(<send-request type="ok" coded="json" http-state="200" content-type="application/json" size="7"><jsn:root xmlns:jsn="http://vantorel.org/actions/json" type="object"><k orig-name="k" type="number">1</k></jsn:root></send-request>)",
       true},
      {R"(<send-request url="URL)" + csv + R"(" output="csv"/>)", "coded=\"csv\"", true},
      {R"(<send-request url="URL)" + xml + R"(" output="temp"/>)",
       R"(<send-request type="ok" coded="raw" http-state="200" content-type="text/xml" size="8"></send-request>)",
       true},
      {R"(<send-request id="j" url="URL)" + xml + R"(" output="json"/>)",
       R"(<send-request type="error" detail="JSON se nepodarilo parsovat: )", true},
      {R"(<send-request url="URL/typed?type=text/csv&amp;body=a%3Bb%3Bc%0Ad" output="csv"/>)",
       R"(<send-request type="error" detail="CSV se nepodarilo parsovat" http-state="200"></send-request>)", true},
  };
  for (const Case& c : cases) {
    const Answer answer = Send(c.element);
    EXPECT_EQ(answer.result, c.result) << c.element;
    // A search and not a comparison, because some cases give only the start or a fragment of the
    // reply, such as the JSON error, whose ending is the parser's own text.
    EXPECT_NE(answer.reply.find(c.reply), std::string::npos) << c.element << "\n" << answer.reply;
    EXPECT_TRUE(ParsesAsXml(answer.reply)) << answer.reply;
  }
}

// Unlike a conversion error, a failed exchange makes the action itself fail.
TEST_F(SendRequestTest, ExchangeFailuresNameTheirCause) {
  HttpFixture fixture;
  REQUIRE_HTTP_FIXTURE(fixture);
  UseFixture(fixture);
  struct Case {
    std::string element;
    std::string reply;
    bool result;
  };
  // A rejected state uses the answer's body as the detail, here "<& from its percent-encoded form,
  // and a fixed text when the body is empty. Without accepted-state even a 500 is a success. The
  // state is reported only when an answer had begun: the size limit case has it, the timeout does
  // not. The last two cases come from the profile host, which holds no bearer and knows no such
  // profile.
  const Case cases[] = {
      {R"(<send-request id="a&lt;" url="URL/status/200?body=%22%3C%26" accepted-state="201"/>)",
       R"(<send-request type="error" detail="&quot;&lt;&amp;" id="a&lt;" http-state="200"/>)", false},
      {R"(<send-request url="URL/status/200/bare" accepted-state="201"/>)",
       R"(<send-request type="error" detail="Status odpovedi se neschoduje s pozadovanym" http-state="200"/>)", false},
      {R"(<send-request url="URL/status/500?body=down" output="txt"/>)",
       R"(<send-request type="ok" coded="txt" http-state="500" content-type="text/plain" size="4">down</send-request>)",
       true},
      {R"(<send-request url="URL/stall/5" timeout="300"/>)",
       R"(<send-request type="error" detail="Timeout reached on request to )" + base_ + R"(/stall/5"/>)", false},
      {R"(<send-request url="URL/len/5000" size-limit="100"/>)",
       R"(<send-request type="error" detail="Response exceed size limit from )" + base_ +
           R"(/len/5000" http-state="200"/>)",
       false},
      {R"(<send-request url="URL/echo" authentication="oauth" profile="p"/>)",
       R"(<send-request type="error" detail="Behem ziskavani OAuth ticketu doslo k chybe"><error)", false},
      {R"(<send-request url="URL/echo" authentication="server" profile="unknown"/>)",
       R"(<send-request type="error" detail="Pri provadeni doslo k nezname chybe"/>)", false},
  };
  for (const Case& c : cases) {
    const Answer answer = Send(c.element);
    EXPECT_EQ(answer.result, c.result) << c.element;
    EXPECT_NE(answer.reply.find(c.reply), std::string::npos) << c.element << "\n" << answer.reply;
    // The first case puts markup characters into both the detail and the id, so this also checks
    // that they were escaped.
    EXPECT_TRUE(ParsesAsXml(answer.reply)) << answer.reply;
  }
}

// The same addresses are tried with the setting off and then on, so the refusal can be put down to
// the setting alone.
TEST_F(SendRequestTest, TheDestinationRuleRefusesLocalAddressesUnlessAllowed) {
  HttpFixture fixture;
  REQUIRE_HTTP_FIXTURE(fixture);
  UseFixture(fixture);
  outbound_.settings.allow_local_requests = false;
  // The real port of the running fixture, so the first two addresses would connect if the rule let
  // them through.
  const std::string port = std::to_string(fixture.port());
  const struct {
    std::string url;
    std::string host;
  } cases[] = {
      {"http://127.0.0.1:" + port + "/echo", "127.0.0.1"},
      {"http://localhost:" + port + "/echo", "localhost"},
      {"http://169.254.169.254/latest/meta-data/", "169.254.169.254"},
  };
  // The third address is link-local and not loopback, so the rule has to cover more than
  // 127.0.0.1.
  for (const auto& c : cases) {
    const Answer answer = Send(R"(<send-request url=")" + c.url + R"("/>)");
    EXPECT_FALSE(answer.result);
    // The reply names the host as the address wrote it, without the port: "localhost" stays a name
    // although the decision is about the address behind it.
    EXPECT_EQ(answer.reply,
              R"(<send-request type="error" detail="Refused request to a local address of host )" + c.host + R"("/>)");
  }
  // Has to come before the setting is turned on, because the two sends below do connect.
  EXPECT_EQ(fixture.Connections(), 0);
  outbound_.settings.allow_local_requests = true;
  // The link-local address is not repeated here, since the fixture does not answer on it.
  EXPECT_TRUE(Send(R"(<send-request url=")" + cases[0].url + R"("/>)").result);
  EXPECT_TRUE(Send(R"(<send-request url=")" + cases[1].url + R"("/>)").result);
}

// Credentials come in from a stored profile, a bearer attribute and free headers, and none of them
// may show up in the trace.
TEST_F(SendRequestTest, TheTraceShowsRequestAndAnswerWithCredentialsMasked) {
  HttpFixture fixture;
  REQUIRE_HTTP_FIXTURE(fixture);
  UseFixture(fixture);
  for (
      const char* element :
      {R"(<send-request url="URL/echo" debug="true" preserve-headers="true" authentication="server" profile="basic" http-header="Cookie: c=secret-cookie" post="text">body-text</send-request>)",
       R"(<send-request url="URL/echo" debug="true" authentication="bearer" bearer="secret-bearer" http-header="proxy-authorization: Basic secret-proxy"/>)"}) {
    const Answer answer = Send(element);
    EXPECT_TRUE(answer.result) << answer.reply;
    EXPECT_TRUE(ParsesAsXml(answer.reply)) << answer.reply;
    const std::size_t trace = answer.reply.find(R"(<vtl:debug xmlns:vtl="http://vantorel.org/actions/debug">)");
    ASSERT_NE(trace, std::string::npos) << answer.reply;
    // Only the part from the trace onward is examined, because the echoed body before it repeats
    // the headers as they were really sent.
    const std::string text = answer.reply.substr(trace);
    // The first line names the local and the remote address, which are the same on loopback.
    EXPECT_NE(text.find("*** Request ***\n127.0.0.1 =&gt; 127.0.0.1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("/echo HTTP/1.1&#x0D;\nHost: 127.0.0.1:"), std::string::npos) << text;
    EXPECT_NE(text.find("\n\n*** Response ***\n200"), std::string::npos) << text;
    // Every credential written in the elements contains this word, so one search covers the
    // cookie, the bearer and the proxy header.
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    // The profile's password never appears as plain text in a request, so its Basic encoding has
    // to be looked for separately.
    EXPECT_EQ(text.find("c3ZjOnB3"), std::string::npos) << text;
    // The first letter is left out so that both "Authorization" and the lower-case
    // "proxy-authorization" match. The header name stays visible and only its value is masked.
    EXPECT_NE(text.find("uthorization: ***"), std::string::npos) << text;
  }
  const std::string with_body =
      Send(R"(<send-request url="URL/echo" debug="true" preserve-headers="true" post="text">body-text</send-request>)")
          .reply;
  // Cuts at the trace for the same reason as above; the body text also stands in the echo.
  const std::string trace = with_body.substr(with_body.find("<vtl:debug"));
  // Two carriage return references in a row are the empty line that ends the headers, so the body
  // must follow the headers directly.
  EXPECT_NE(trace.find("&#x0D;\n&#x0D;\nbody-text"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Content-Type: text/plain"), std::string::npos) << trace;
}

// A web connection that arrived on `local`.
class ArrivedConnection final : public ActionClientConnection {
 public:
  // Keeps the pointer and not a copy, so the text must outlive the connection; the test passes a
  // literal.
  explicit ArrivedConnection(const char* local) : local_(local) {}
  // Differs from the local address on purpose, so that binding to the peer's address by mistake
  // would show.
  bool PeerAddress(sockaddr_storage& address) const override { return Fill(address, "127.0.0.9"); }
  bool IsTls() const override { return false; }
  bool LocalAddress(sockaddr_storage& address) const override { return Fill(address, local_); }

 private:
  // Clears the whole storage first, so a text that is not an IPv4 address returns false and leaves
  // zeros instead of old contents.
  static bool Fill(sockaddr_storage& address, const char* dotted) {
    address = {};
    sockaddr_in ipv4{};
    ipv4.sin_family = AF_INET;
    if (inet_pton(AF_INET, dotted, &ipv4.sin_addr) != 1) return false;
    // The address is copied as bytes into the larger storage type, which avoids writing through a
    // pointer of another type.
    std::memcpy(&address, &ipv4, sizeof ipv4);
    return true;
  }
  const char* local_;
};

TEST_F(SendRequestTest, TheIpSourceBindsTheWebConnectionsLocalAddress) {
  HttpFixture fixture;
  REQUIRE_HTTP_FIXTURE(fixture);
  UseFixture(fixture);
  // Any 127.x.x.x address can be bound on Linux, and this one is not what the system would choose
  // by itself, so seeing it at the fixture proves the binding.
  ArrivedConnection connection("127.0.0.2");
  const Answer answer = Send(R"(<send-request url="URL/peer" output="txt" source="[ip]"/>)", &connection);
  EXPECT_TRUE(answer.result) << answer.reply;
  // The fixture's /peer answers with the address it was called from; the surrounding markup makes
  // sure that it is the entire content.
  EXPECT_NE(answer.reply.find(">127.0.0.2</send-request>"), std::string::npos) << answer.reply;
}

// The bracketed names are resolved from the web connection, and Send passes none here.
TEST_F(SendRequestTest, SourceNamesNeedAWebRequest) {
  HttpFixture fixture;
  REQUIRE_HTTP_FIXTURE(fixture);
  UseFixture(fixture);
  for (const char* element :
       {R"(<send-request url="URL/echo" source="[IP]"/>)", R"(<send-request url="URL/echo" source="[hostname]"/>)"}) {
    const Answer answer = Send(element);
    EXPECT_FALSE(answer.result);
    EXPECT_EQ(
        answer.reply,
        R"(<send-request type="error" detail="Preddefinovany atribut ([]) lze pouzit pouze u pozadavku zadaneho z weboveho rozhrani"></send-request>)");
  }
  // Checked before the next send, which does reach the fixture.
  EXPECT_EQ(fixture.Connections(), 0);
  // A literal address needs no web connection, so only the bracketed names are tied to one.
  const Answer bound = Send(R"(<send-request url="URL/echo" source="127.0.0.1"/>)");
  EXPECT_TRUE(bound.result) << bound.reply;
}

// The reply describes the saved file in place of the body, so the content has to be checked on
// disk.
TEST_F(SendRequestTest, FileOutputSavesTheAnswerBeneathTheSaveFolder) {
  HttpFixture fixture;
  REQUIRE_HTTP_FIXTURE(fixture);
  UseFixture(fixture);
  test_support::TemporaryDirectory folder;
  // The folder is passed with its closing slash and as UTF-16, the form the file output host
  // takes.
  outbound_.files.save_dir = QString::fromStdString(folder.path() + "/").toStdU16String();
  const Answer saved = Send(R"(<send-request url="URL/len/3" output="file" name="a.txt"/>)");
  EXPECT_TRUE(saved.result) << saved.reply;
  EXPECT_TRUE(ParsesAsXml(saved.reply)) << saved.reply;
  // Only the start is compared; whatever follows the name attribute is left open.
  EXPECT_NE(
      saved.reply.find(
          R"(<send-request type="ok" coded="raw" http-state="200" content-type="text/plain" size="3"><saved-as-file name="a.txt")"),
      std::string::npos)
      << saved.reply;
  // The fixture's /len/3 sends three letters "a", so the file must hold exactly those bytes,
  // directly in the folder and under the given name.
  EXPECT_EQ(test_support::ReadFile(folder.path() + "/a.txt"), "aaa");
}

}  // namespace
}  // namespace vantorel

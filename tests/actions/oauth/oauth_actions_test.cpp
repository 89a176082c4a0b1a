// oauth-test and refresh-bearer through the dispatcher over a recording
// host: what reaches the token request from each attribute, the reply's
// forms with their settings lines, captures and expiry, the answer without
// a lifetime, escaping of every value, and the administrator's right.
#include "actions/oauth/oauth_actions.h"

#include <QDomDocument>
#include <QString>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/action_fixture.h"
#include "support/quiet_action_http_request.h"
#include "users/oauth_client_request.h"
#include "users/oauth_token_cache.h"

namespace vantorel {
namespace {

// What one token request was asked, as one line per field.
struct AskedTokenRequest {
  // Holds the grant letter in lower case: type="Other" arrives as o, type="Password" as p,
  // head-type="R" as r, and a code attribute without a type gives c.
  char kind = 0;
  std::string scope;  // "-" without one
  // The basic pair comes from head-uid and head-pwd, the body pair from body-uid and body-pwd,
  // with client-secret used when body-pwd is absent. The source is "-" when the profile has no
  // source address.
  std::string url, client_id, basic_user, basic_password, body_user, body_password, source;
  // One slot serves both grants, so it must be read together with refresh: code="C-1" alone gives
  // "C-1" and false, while code beside refresh="R-1" gives "R-1" and true.
  std::string code_or_refresh, redirect;
  bool refresh = false;
  bool keeps_lifetime = false;  // no lifetime is assumed for a silent answer
};

// What the recording host plays back for a token request. The defaults form a granted answer, so a
// case changes only the fields it is about.
struct ScriptedTokenAnswer {
  bool granted = true;
  std::string access = "AT-1";
  std::string refresh;
  // Seconds counted from the host's Now(), not a point in time. Without a value the host leaves
  // the token's expiry untouched.
  std::optional<int64_t> lifetime = 3600;
  // The address line ends in a bare line feed and the HTTP lines in CR LF, so the expected
  // captures show that only the carriage returns become character references.
  std::string request_text = "10.0.0.1 => 10.0.0.2\nPOST /token HTTP/1.1\r\nHost: id.example\r\n\r\ngrant_type=x";
  std::string response_text = "HTTP/1.1 200\r\nContent-Type: application/json\r\n{}";
  std::string engine_text;
};

// Copies each request's fields into plain strings before returning, so the tests can compare them
// after the action and its request objects are gone.
class RecordingOAuthActionsHost final : public OAuthActionsHost {
 public:
  bool RequestTestToken(OAuthToken& token, const TokenRequest& request, NSquemot::GeneralLog* log) override {
    const WebAuthProfile& profile = *request.profile;
    AskedTokenRequest asked;
    asked.kind = request.kind;
    asked.scope = token.scope.value_or("-");
    asked.url = profile.token_endpoint;
    asked.client_id = profile.client_id;
    asked.basic_user = profile.basic_user;
    asked.basic_password = profile.basic_password;
    asked.body_user = profile.body_user;
    asked.body_password = profile.body_password;
    asked.source = profile.source_address.value_or("-");
    asked.code_or_refresh = std::string(request.code_or_refresh);
    asked.redirect = std::string(request.redirect_address);
    asked.refresh = request.refresh;
    // True only when the request names no lifetime to assume and also asks for the head; every
    // case of the attribute test expects both.
    asked.keeps_lifetime = !request.unanswered_lifetime.has_value() && request.with_head;
    asks.push_back(asked);
    // The captures are filled before the grant is decided, so a refused request still has them to
    // show. Each output pointer may be null.
    if (request.request_text != nullptr) *request.request_text = answer.request_text;
    if (request.reply != nullptr) *request.reply = answer.response_text;
    if (request.engine_text != nullptr) *request.engine_text = answer.engine_text;
    if (!answer.granted) {
      // The host logs its refusal once. A further id in the message list therefore comes from the
      // action, as in the unreachable case, which expects two.
      if (log != nullptr) (void)log->LogText(kMsgTokenRequestFailed, "(scope)");
      return false;
    }
    token.access_token = answer.access;
    token.refresh_token = answer.refresh;
    // The token receives the bare number of seconds; adding the clock is left to the action, which
    // is what the expiration in the replies checks.
    if (answer.lifetime) token.expiry = *answer.lifetime;
    return true;
  }
  // The two counts differ, 2 for one profile and 5 for all, so the count in the reply shows which
  // kind of call was made.
  std::size_t DropCachedTokens(std::optional<std::string_view> profile) override {
    drops.push_back(profile ? std::string(*profile) : std::string("(all)"));
    return profile ? 2 : 5;
  }
  // The "<" in the prefix makes the redirect-uri settings line prove that it escapes the server's
  // own path too.
  std::u16string OAuthPathPrefix() const override { return u"o<auth"; }
  int64_t Now() const override { return 1700000000; }  // 2023-11-14 22:13:20 UTC

  ScriptedTokenAnswer answer;
  // Requests and drops pile up across runs, so a loop that checks one case at a time clears its
  // list first.
  std::vector<AskedTokenRequest> asks;
  std::vector<std::string> drops;
};

class OAuthActionsTest : public testing::Test {
 protected:
  void SetUp() override {
    // When TZ is not set, saved_zone_ stays empty and TearDown removes the variable again instead
    // of setting it to an empty text.
    if (const char* zone = std::getenv("TZ"); zone != nullptr) saved_zone_ = zone;
    // The expiry is local time: the tests read it in UTC.
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    ASSERT_TRUE(RegisterOAuthActions(host_.registry, oauth_));
    // The action host only points at the table; users_ owns it.
    host_.users = users_.get();
  }
  // GoogleTest runs this even after a fatal failure in SetUp, so the zone does not leak into later
  // tests.
  void TearDown() override {
    if (saved_zone_) {
      ::setenv("TZ", saved_zone_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

  // Runs one action element for `user` over a web request from "web.example:8443"
  // (or none); the reply.
  std::string Run(const QString& element, int64_t user, bool web, bool* result = nullptr,
                  std::vector<uint32_t>* messages = nullptr) {
    test_support::ActionCaller caller(host_, users_->FindByKey(user));
    test_support::QuietActionHttpRequest request;
    // Without a web request the frame has no host name to build the authorize address from, and
    // the code grant then writes no redirect-uri line.
    if (web) {
      caller.frame().http_request = &request;
      caller.frame().host_name = "web.example:8443";
    }
    std::string reply = caller.Run(QStringLiteral("<request>") + element + QStringLiteral("</request>"));
    if (result != nullptr) *result = caller.result();
    if (messages != nullptr) *messages = caller.log().ids;
    return reply;
  }

  test_support::RecordingActionHost host_;
  RecordingOAuthActionsHost oauth_;
  std::unique_ptr<UserTable> users_ = test_support::ActionUsers();
  std::optional<std::string> saved_zone_;
};

// The default request and response texts as the reply must write them. A carriage return has to be
// a character reference, because an XML parser turns a literal CR LF into a single line feed.
constexpr char kCaptures[] =
    "<request>10.0.0.1 =&gt; 10.0.0.2\nPOST /token HTTP/1.1&#x0D;\nHost: id.example&#x0D;\n&#x0D;\ngrant_type=x"
    "</request><response>HTTP/1.1 200&#x0D;\nContent-Type: application/json&#x0D;\n{}</response>";

// Settings lines keep one order and leave out empty values; the scope has no line. The redirect
// differs by grant: with grant o the given redirect-uri reaches the request but gets no line, with
// grant c the server's address gets a line while the request's own redirect stays empty.
TEST_F(OAuthActionsTest, EachAttributeReachesTheRequestAndTheSettingsLines) {
  struct Case {
    const char* what;
    const char* element;
    bool web;
    AskedTokenRequest asked;
    std::string reply;  // between "<oauth-test type=\"ok\"><ticket>AT-1</ticket>...<expiration>" and the captures
  };
  // Every expected reply begins with this text. The clock stands at 22:13:20 and the default
  // lifetime is 3600 seconds, which gives 23:13:20.
  const std::string ok = "<oauth-test type=\"ok\"><ticket>AT-1</ticket><expiration>2023-11-14 23:13:20</expiration>";
  const Case cases[] = {
      {"client credentials with every setting",
       R"(<oauth-test type="Other" scope="read write" url="https://id.example/token" client-id="app" )"
       R"(head-uid="hu" head-pwd="hp" client-secret="cs" head-dmn="10.0.0.1" redirect-uri="https://r.example/cb"/>)",
       true,
       {'o', "read write", "https://id.example/token", "app", "hu", "hp", "", "cs", "10.0.0.1", "",
        "https://r.example/cb", false, true},
       ok + "<settings><head-type value=\"o\"/><head-url value=\"https://id.example/token\"/>"
            "<head-pk value=\"app\"/><head-usrid value=\"hu\"/><head-pssw value=\"hp\"/>"
            "<body-pssw value=\"cs\"/><head-dmn value=\"10.0.0.1\"/></settings>"},
      {"type Password: the password grant, body-pwd before client-secret, source before head-dmn",
       R"(<oauth-test type="Password" url="u" body-uid="anna" body-pwd="bp" client-secret="cs" )"
       R"(source="10.0.0.7" head-dmn="10.0.0.1"/>)",
       false,
       {'p', "-", "u", "", "", "", "anna", "bp", "10.0.0.7", "", "", false, true},
       ok + "<settings><head-type value=\"p\"/><head-url value=\"u\"/><body-usrid value=\"anna\"/>"
            "<body-pssw value=\"bp\"/><head-dmn value=\"10.0.0.7\"/></settings>"},
      {"head-type when type is absent",
       R"(<oauth-test head-type="R" url="u"/>)",
       false,
       {'r', "-", "u", "", "", "", "", "", "-", "", "", false, true},
       ok + "<settings><head-type value=\"r\"/><head-url value=\"u\"/></settings>"},
      {"a code: grant c and this server's authorize address",
       R"(<oauth-test url="u" code="C-1"/>)",
       true,
       {'c', "-", "u", "", "", "", "", "", "-", "C-1", "", false, true},
       ok + "<settings><head-type value=\"c\"/><head-url value=\"u\"/>"
            "<redirect-uri value=\"https://web.example:8443/o&lt;auth/authorize\"/></settings>"},
      {"a code without a web request: no redirect line",
       R"(<oauth-test url="u" code="C-1"/>)",
       false,
       {'c', "-", "u", "", "", "", "", "", "-", "C-1", "", false, true},
       ok + "<settings><head-type value=\"c\"/><head-url value=\"u\"/></settings>"},
      {"refresh beside code: the refresh grant and no settings",
       R"(<oauth-test url="u" code="C-1" refresh="R-1"/>)",
       true,
       {'c', "-", "u", "", "", "", "", "", "-", "R-1", "", true, true},
       ok},
      {"values that would forge markup are escaped",
       R"(<oauth-test type="o" url="u&quot;/&gt;&lt;x" client-id="&lt;&amp;&apos;"/>)",
       false,
       {'o', "-", "u\"/><x", "<&'", "", "", "", "", "-", "", "", false, true},
       ok + "<settings><head-type value=\"o\"/><head-url value=\"u&quot;/&gt;&lt;x\"/>"
            "<head-pk value=\"&lt;&amp;&apos;\"/></settings>"},
  };
  for (const Case& c : cases) {
    oauth_.asks.clear();
    bool result = false;
    const std::string reply = Run(QString::fromUtf8(c.element), test_support::kPlainUser, c.web, &result);
    EXPECT_TRUE(result) << c.what;
    EXPECT_EQ(reply, c.reply + kCaptures + "</oauth-test>") << c.what;
    // A fatal check, because the next line takes the first element and would read past the end if
    // the action had asked nothing.
    ASSERT_EQ(oauth_.asks.size(), 1U) << c.what;
    const AskedTokenRequest& asked = oauth_.asks[0];
    const AskedTokenRequest& want = c.asked;
    // The fields are compared one by one so that a failure names the field as well as the case.
    EXPECT_EQ(asked.kind, want.kind) << c.what;
    EXPECT_EQ(asked.scope, want.scope) << c.what;
    EXPECT_EQ(asked.url, want.url) << c.what;
    EXPECT_EQ(asked.client_id, want.client_id) << c.what;
    EXPECT_EQ(asked.basic_user, want.basic_user) << c.what;
    EXPECT_EQ(asked.basic_password, want.basic_password) << c.what;
    EXPECT_EQ(asked.body_user, want.body_user) << c.what;
    EXPECT_EQ(asked.body_password, want.body_password) << c.what;
    EXPECT_EQ(asked.source, want.source) << c.what;
    EXPECT_EQ(asked.code_or_refresh, want.code_or_refresh) << c.what;
    EXPECT_EQ(asked.redirect, want.redirect) << c.what;
    EXPECT_EQ(asked.refresh, want.refresh) << c.what;
    EXPECT_EQ(asked.keeps_lifetime, want.keeps_lifetime) << c.what;
  }
}

TEST_F(OAuthActionsTest, AnswersAndFailuresWithTheirCaptures) {
  struct Case {
    const char* what;
    ScriptedTokenAnswer answer;
    bool result;
    std::string reply;
    // Message ids in the order they were logged; an empty list demands that nothing was logged.
    std::vector<uint32_t> messages;
  };
  // The token holds markup characters to check escaping, and a lifetime of 0 makes the expiration
  // equal the clock, 22:13:20, instead of counting as missing.
  ScriptedTokenAnswer with_refresh;
  with_refresh.refresh = "RT<1>";
  with_refresh.lifetime = 0;
  ScriptedTokenAnswer refused;
  refused.granted = false;
  // The host grants this one and logs nothing, so both the failure and its single message must
  // come from the action.
  ScriptedTokenAnswer silent;
  silent.lifetime = std::nullopt;
  // With both texts empty the reply leaves out the request and response elements altogether, and
  // the engine's text adds a second message.
  ScriptedTokenAnswer unreachable;
  unreachable.granted = false;
  unreachable.request_text.clear();
  unreachable.response_text.clear();
  unreachable.engine_text = "Unable to connect to https://id.example/token";
  ScriptedTokenAnswer odd_bytes;
  odd_bytes.granted = false;
  odd_bytes.request_text = "a\x01z";
  // The length is given explicitly: 12 characters of status line, CR LF, two bytes that are not
  // UTF-8, "<" and a control character make 18. Each bad byte becomes one U+FFFD and the control
  // character becomes "?".
  odd_bytes.response_text = std::string("HTTP/1.1 500\r\n\xff\xfe<\x02", 18);
  const std::string error = "<oauth-test type=\"error\" detail=\"Vice informaci naleznete v datech\">";
  const Case cases[] = {
      {"a refresh token and a lifetime of 0",
       with_refresh,
       true,
       "<oauth-test type=\"ok\"><ticket>AT-1</ticket><refresh>RT&lt;1&gt;</refresh>"
       "<expiration>2023-11-14 22:13:20</expiration>" +
           std::string(kCaptures) + "</oauth-test>",
       {}},
      {"refused: the failure form with both captures",
       refused,
       false,
       error + kCaptures + "</oauth-test>",
       {kMsgTokenRequestFailed}},
      {"an access token without a lifetime fails",
       silent,
       false,
       error + kCaptures + "</oauth-test>",
       {kMsgTokenRequestFailed}},
      {"nothing sent: the engine's text among the messages, no captures",
       unreachable,
       false,
       error + "</oauth-test>",
       {kMsgTokenRequestFailed, kMsgTokenRequestFailed}},
      {"control characters and bytes that are no UTF-8",
       odd_bytes,
       false,
       error +
           "<request>a?z</request><response>HTTP/1.1 500&#x0D;\n\xef\xbf\xbd\xef\xbf\xbd&lt;?</response></oauth-test>",
       {kMsgTokenRequestFailed}},
  };
  for (const Case& c : cases) {
    oauth_.answer = c.answer;
    // Starts as the opposite of what is wanted, so a run that never sets the result fails the
    // check.
    bool result = !c.result;
    std::vector<uint32_t> messages;
    // The refresh attribute selects the refresh grant, which writes no settings, so the expected
    // replies go straight from the expiration to the captures.
    const std::string reply = Run(QStringLiteral("<oauth-test url=\"u\" refresh=\"r\"/>"), test_support::kPlainUser,
                                  true, &result, &messages);
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(reply, c.reply) << c.what;
    EXPECT_EQ(messages, c.messages) << c.what;
    // Comparing text alone would accept a wrong expectation; parsing shows that even the reply
    // with odd bytes is well-formed XML.
    QDomDocument parsed;
    EXPECT_TRUE(parsed.setContent(QString::fromStdString(reply))) << c.what;
  }
}

// The refusal carries its outcome in a status attribute, while success uses type and count.
TEST_F(OAuthActionsTest, RefreshBearerOnlyForAdministratorsByProfileOrAll) {
  struct Case {
    const char* what;
    int64_t user;
    const char* element;
    bool result;
    std::string reply;
    std::vector<std::string> drops;
  };
  // The expected profile name is split into two literals because the "f" after the last escape is
  // a hexadecimal digit and would be read as part of it.
  const Case cases[] = {
      {"a plain user is refused",
       test_support::kPlainUser,
       R"(<refresh-bearer profile="p"/>)",
       false,
       "<refresh-bearer status=\"error\" detail=\"Nemate patricna opravneni\"/>",
       {}},
      {"by profile, in UTF-8",
       test_support::kAdminUser,
       R"(<refresh-bearer profile="prófil"/>)",
       true,
       "<refresh-bearer type=\"ok\" count=\"2\"/>",
       {"pr\xc3\xb3"
        "fil"}},
      {"every token",
       test_support::kAdminUser,
       R"(<refresh-bearer/>)",
       true,
       "<refresh-bearer type=\"ok\" count=\"5\"/>",
       {"(all)"}},
  };
  for (const Case& c : cases) {
    oauth_.drops.clear();
    bool result = !c.result;
    // The run has to finish before result is compared, hence the separate check on the next line.
    EXPECT_EQ(Run(QString::fromUtf8(c.element), c.user, true, &result), c.reply) << c.what;
    EXPECT_EQ(result, c.result) << c.what;
    // For the refused user the list must be empty, which shows that the right is checked before
    // any token is dropped.
    EXPECT_EQ(oauth_.drops, c.drops) << c.what;
  }
  // The refused user may still test a provider.
  bool result = false;
  (void)Run(QStringLiteral("<oauth-test url=\"u\"/>"), test_support::kPlainUser, false, &result);
  // The scripted answer is still the default granted one, so only a check of the user's right
  // could make this run fail.
  EXPECT_TRUE(result);
}

}  // namespace
}  // namespace vantorel

// login and logout over a real session table: the reply bytes, the SMS of a
// second factor, the cookies and the closed session.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "actions/login_sms.h"
#include "fake_login_tokens.h"
#include "foundation/encoding/base64.h"
#include "server_core/settings/server_settings.h"
#include "support/action_fixture.h"
#include "support/quiet_action_http_request.h"
#include "users/sessions/web_session_table.h"
#include "web/actions/web_actions.h"

namespace vantorel {
namespace {

// 1 plain ("cs"), 2 second factor with a mobile, 3 second factor without
// one, 4 second factor with a mobile that is not ASCII, 5 a language
// holding XML characters.
std::unique_ptr<UserTable> LoginUsers() {
  // Only the three texts filled below get their own lengths. The longest mobile number has 13
  // characters and fits into 16.
  UserTextLengths lengths = DefaultUserTextLengths();
  lengths[static_cast<std::size_t>(UserText::kLoginName)] = 8;
  lengths[static_cast<std::size_t>(UserText::kMobile)] = 16;
  lengths[static_cast<std::size_t>(UserText::kLanguage)] = 8;
  const struct {
    char16_t sms_auth;
    std::u16string mobile;
    std::u16string language;
  } kRows[] = {{u'N', u"+420600100200", u"cs"},
               {u'Y', u"+420600100200", u"en"},
               {u'Y', u"", u"cs"},
               {u'Y', u"+420600\u017e00", u"cs"},
               {u'N', u"", u"\"<&"}};
  auto table = std::make_unique<UserTable>(std::size(kRows), lengths, 4);
  UserColumns& columns = table->columns();
  for (std::size_t row = 0; row < std::size(kRows); ++row) {
    // Keys run from 1 in row order, so user 3 of the test tables is the third entry of kRows.
    columns.keys[row] = static_cast<int64_t>(row) + 1;
    columns.roles[row] = 1;
    columns.divisions[row] = 1;
    columns.mail_profiles[row] = kNoMailProfile;
    // The column has two units for each user, and the setting goes into the first of them.
    columns.sms_auth[row * 2] = kRows[row].sms_auth;
    test_support::PutUserText(columns, UserText::kLoginName, row, u"u" + std::u16string(1, u'1' + row));
    test_support::PutUserText(columns, UserText::kMobile, row, kRows[row].mobile);
    test_support::PutUserText(columns, UserText::kLanguage, row, kRows[row].language);
  }
  // The entries are built from the columns, so every cell has to be filled before this call.
  table->BuildEntries(8, {}, {});
  return table;
}

// The first session gets the id 255; every other random byte counts up.
OAuthSources CountingSources() {
  OAuthSources sources;
  sources.now = [] { return int64_t{1700000000}; };
  // The first request for exactly eight bytes is answered with the id, and requests of other sizes
  // before it do not use it up. Later eight-byte requests get counting bytes like the rest, so
  // salts and codes are repeatable from one table to the next.
  sources.random = [given = false, next = uint8_t{1}](void* area, std::size_t count) mutable {
    if (count == sizeof(uint64_t) && !given) {
      const uint64_t id = 255;
      // Copied as a whole integer, so the id reads back as 255 whatever the byte order of the
      // machine.
      std::memcpy(area, &id, sizeof id);
      given = true;
      return;
    }
    auto* bytes = static_cast<uint8_t*>(area);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = next++;
  };
  return sources;
}

class RecordingSms final : public LoginSmsService {
 public:
  bool Faulty() override { return faulty; }
  bool AnyTransportOpen() override { return open; }
  bool Send(std::string_view recipient, std::string_view text) override {
    // Recorded before the answer is given, so a message the service refuses still shows up in
    // sent.
    sent.push_back(std::string(recipient) + " " + std::string(text));
    return accepts;
  }

  bool faulty = false;
  bool open = true;
  bool accepts = true;
  std::vector<std::string> sent;
};

class TestSite final : public WebActionSite {
 public:
  WebSessionTable* ActionSessions() override { return sessions; }
  LoginTokenSeams* ActionLoginTokens() override { return &tokens; }
  // A null pointer stands for an instance that runs no SMS service, which is a different case from
  // a service that is faulty or has no open transport.
  LoginSmsService* ActionLoginSms() override { return with_sms ? &sms : nullptr; }

  WebSessionTable* sessions = nullptr;
  test_support::FakeLoginTokens tokens;
  RecordingSms sms;
  bool with_sms = true;
};

// The request of an HTTP caller: its cookies, and every cookie the actions
// set, as "name=value; attributes".
class CookieRequest final : public test_support::QuietActionHttpRequest {
 public:
  std::string_view RequestCookie(std::string_view name) const override {
    const auto found = cookies.find(std::string(name));
    // The view points into the map, so it holds only while that cookie is left unchanged. A
    // missing cookie and an empty one look the same to the action.
    return found != cookies.end() ? std::string_view(found->second) : std::string_view();
  }
  void SetAuthMethodCookie(uint8_t kind, bool single) override {
    // This cookie is noted by its arguments and not as a name and value, in the same list as the
    // others, so the tests also check the order of the calls.
    set.push_back("cauth kind " + std::to_string(kind) + (single ? " single" : ""));
  }
  void AddResponseCookie(std::string_view name, std::string_view value, std::string_view attributes) override {
    set.push_back(std::string(name) + "=" + std::string(value) + "; " + std::string(attributes));
  }

  std::map<std::string, std::string> cookies;
  std::vector<std::string> set;
};

std::string Base64(std::span<const uint8_t> bytes) {
  // Base64 turns three bytes into four characters, so 80 characters have room for at most 60
  // bytes. The string is built from the returned length and needs no terminator.
  char text[80] = {};
  const int64_t length =
      NSquemot::Base64Encode(bytes.data(), static_cast<int64_t>(bytes.size()), text, sizeof text, false, 0);
  return {text, static_cast<std::size_t>(length)};
}

// A caller of `user` bound to a new session of the table, as the front
// leaves it; the session's read hold is the caller's.
WebSession* BindSession(WebSessionTable& sessions, test_support::ActionCaller& caller, int64_t user) {
  NSquemot::RequestContext& context = caller.context();
  WebSession* session = sessions.CreateSession(user, context, nullptr, nullptr, nullptr);
  context.session = session;
  context.session_id = session->id();
  // The pointer, the id and this flag belong together; the flag marks the id in the context as
  // present.
  context.flags |= NSquemot::kContextHasSessionId;
  return session;
}

void Unbind(test_support::ActionCaller& caller) {
  NSquemot::RequestContext& context = caller.context();
  // A context without a session is accepted, since some logout cases bind none. Clearing the
  // pointer afterwards keeps a second call from releasing the hold twice.
  if (context.session != nullptr) context.session->UnlockRead();
  context.session = nullptr;
}

bool SessionOpen(WebSessionTable& sessions, int64_t user, uint64_t id) {
  WebSession* found = sessions.FindSession(user, id);
  // A session that is found comes with a read hold, which is released at once. Only the yes or no
  // leaves the function, so nobody uses the session after the hold is gone.
  if (found != nullptr) found->UnlockRead();
  return found != nullptr;
}

// Each case logs in with a fresh table and host. The settings of the SMS service decide which
// check fails, and the reply, the messages sent and the state of the session are compared with it.
TEST(LoginAction, ReportsTheSessionAndSendsTheSecondFactor) {
  constexpr const char* kNoMobile = " detail=\"Nemate definovany mobilni telefon\"";
  constexpr const char* kNoService = " detail=\"SMS sluzba neni spustena\"";
  constexpr const char* kNotWorking = " detail=\"SMS sluzba nebezi spravne\"";
  constexpr const char* kNotAscii = " detail=\"Telefonni cislo neni kodovatelne do ASCII\"";
  constexpr const char* kNotQueued = " detail=\"Zpravu se nepodarilo odeslat\"";
  // User 3 has no mobile and meets a service that is faulty, closed and refusing all at once. The
  // missing number must win, so it is checked before the state of the service.
  const struct {
    int64_t user;
    bool with_sms;
    bool faulty;
    bool open;
    bool accepts;
    const char* detail;  // null: the login succeeds
  } kCases[] = {
      {1, true, false, true, true, nullptr},      {5, true, false, true, true, nullptr},
      {2, true, false, true, true, nullptr},      {3, true, true, false, false, kNoMobile},
      {2, false, false, true, true, kNoService},  {2, true, true, true, true, kNotWorking},
      {2, true, false, false, true, kNotWorking}, {4, true, false, true, true, kNotAscii},
      {2, true, false, true, false, kNotQueued},
  };
  const std::unique_ptr<UserTable> users = LoginUsers();
  for (const auto& test : kCases) {
    SCOPED_TRACE(testing::Message() << test.user << (test.detail ? test.detail : " ok"));
    test_support::CapturedLog session_log;
    // Declared before the table, so it also outlives it.
    const OAuthSources sources = CountingSources();  // the table keeps a reference
    WebSessionTable sessions(&session_log, WebSessionSettings{}, sources);
    test_support::RecordingActionHost host;
    TestSite site;
    site.sessions = &sessions;
    site.with_sms = test.with_sms;
    site.sms.faulty = test.faulty;
    site.sms.open = test.open;
    site.sms.accepts = test.accepts;
    ASSERT_TRUE(RegisterWebActions(host.registry, site));
    test_support::ActionCaller caller(host, users->FindByKey(test.user));
    WebSession* session = BindSession(sessions, caller, test.user);
    // The two users whose row says N; the others need the code from the SMS.
    const bool second_factor = test.user != 1 && test.user != 5;

    // The session id is written as 16 hexadecimal digits with leading zeros: 255 becomes
    // 00000000000000ff.
    std::string expected =
        std::string("<login type=\"") + (test.detail ? "error" : "ok") + "\" session=\"00000000000000ff\"";
    if (second_factor) expected += " salt=\"" + Base64(session->salt()) + "\"";
    // User 5's language consists of a quote, a less-than sign and an ampersand, which must be
    // escaped to keep the attribute well formed.
    const std::string lang = test.user == 5 ? "&quot;&lt;&amp;" : test.user == 2 ? "en" : "cs";
    expected += " lang=\"" + lang + "\" auth=\"" + (second_factor ? "sms\"" : "\"");
    // The detail texts start with a space, so they can be appended as a further attribute.
    if (test.detail != nullptr) expected += test.detail;
    expected += "/>";
    // Taken before the action runs, so the expected message does not depend on what the login
    // leaves in the session.
    const std::string code = Base64(session->code());

    EXPECT_EQ(caller.Run("<r><login/></r>"), expected);
    EXPECT_EQ(caller.result(), test.detail == nullptr);
    // A login whose code cannot be delivered must not leave its session open; after a successful
    // one the session stays.
    EXPECT_EQ(SessionOpen(sessions, test.user, 255), test.detail == nullptr);
    if (second_factor) {
      const std::string salt = Base64(session->salt());
      // Twelve characters with padding at the end mean four groups of which the last is not full,
      // so the salt has seven or eight bytes.
      EXPECT_EQ(salt.size(), 12u);
      EXPECT_EQ(salt.back(), '=');
      // Comparing pointers is enough, as the table holds these same constants. In the kNotQueued
      // case the message did reach the service, which refused it; the other errors are found
      // before anything is sent.
      const bool sent = test.detail == nullptr || test.detail == kNotQueued;
      EXPECT_EQ(site.sms.sent, sent ? std::vector<std::string>{"+420600100200 Autentifikacni kod: " + code}
                                    : std::vector<std::string>{});
      // The code is the second factor itself, so it may appear in the SMS but in neither log.
      EXPECT_FALSE(session_log.Contains(code));
      EXPECT_FALSE(host.instance_log.Contains(code));
    } else {
      EXPECT_TRUE(site.sms.sent.empty());
    }
    // The read hold is given back before the table goes out of scope at the end of the turn.
    Unbind(caller);
  }
}

TEST(LoginAction, WithoutASessionFails) {
  const std::unique_ptr<UserTable> users = LoginUsers();
  const OAuthSources sources = CountingSources();  // the table keeps a reference
  WebSessionTable sessions(nullptr, WebSessionSettings{}, sources);
  test_support::RecordingActionHost host;
  TestSite site;
  site.sessions = &sessions;
  ASSERT_TRUE(RegisterWebActions(host.registry, site));
  // The cast is needed because all elements of the braced list must have one type. A known user
  // without a session and a caller without any user must get the same reply.
  for (UserEntry* user : {users->FindByKey(1), static_cast<UserEntry*>(nullptr)}) {
    test_support::ActionCaller caller(host, user);
    EXPECT_EQ(caller.Run("<r><login/></r>"), "<login type=\"error\" detail=\"Session nebyla nalezena.\"/>");
    EXPECT_FALSE(caller.result());
  }
}

TEST(LogoutAction, ClosesTheSessionAndClearsTheLoginCookies) {
  // A browser drops a cookie when it is set again with a past expiry under the same name and path.
  // The three texts differ in their attributes: only the token has both Secure and HttpOnly.
  const std::string expired_token =
      "rauth=; Path=/; Secure; HttpOnly; SameSite=Lax; Expires=Thu, 01 Jan 1970 00:00:00 GMT";
  const std::string expired_method = "cauth=; Path=/; Secure; SameSite=Lax; Expires=Thu, 01 Jan 1970 00:00:00 GMT";
  const std::string expired_session =
      "csession=; Path=/; HttpOnly; SameSite=Lax; Expires=Thu, 01 Jan 1970 00:00:00 GMT";
  const std::string ok = "<logout type=\"ok\"/>";
  const std::string none = "<logout type=\"error\" detail=\"Session nebyla nalezena.\"/>";
  // The cookies are listed in the order they are set. A partial logout, with "true" in either
  // case, closes the session but revokes no token; "yes" counts as a full logout. Kind 3 revokes
  // nothing either and sets its method cookie to 255. The session cookie is expired only if its
  // hexadecimal value equals the closed session's id: "FF" does, while "1ff" is 511 and does not.
  const struct {
    const char* request;
    bool http;
    uint8_t kind;          // the caller's authentication kind
    uint8_t settings;      // the setting authentication
    const char* csession;  // the request cookie, null: none
    // Without a session the reply is an error, yet an HTTP caller still loses the login cookies
    // and the token. The session cookie "ff" stays then, because no session was closed that it
    // could belong to.
    bool has_session;
    std::vector<std::string> cookies;
    std::vector<std::string> revoked;
  } kCases[] = {
      {"<logout/>",
       true,
       1,
       0,
       "ff",
       true,
       {expired_token, expired_method, expired_session},
       {"tok with its outside tokens"}},
      // The login cookies stay; the closed session's cookie goes all the same.
      {"<logout partially=\"true\"/>", true, 1, 0, "ff", true, {expired_session}, {}},
      {"<logout partially=\"TRUE\"/>", true, 2, 0, "FF", true, {expired_session}, {}},
      {"<logout partially=\"yes\"/>",
       true,
       1,
       0,
       nullptr,
       true,
       {expired_token, expired_method},
       {"tok with its outside tokens"}},
      // A cookie of another session stays; 64 bits are read whole.
      {"<logout/>",
       true,
       1,
       0,
       "100000000000000ff",
       true,
       {expired_token, expired_method},
       {"tok with its outside tokens"}},
      {"<logout/>", true, 1, 0, "1ff", true, {expired_token, expired_method}, {"tok with its outside tokens"}},
      {"<logout/>", true, 3, 0, "00000000000000ff", true, {"cauth kind 255", expired_session}, {}},
      {"<logout/>", true, 3, kAuthenticationSingle, nullptr, true, {"cauth kind 255 single"}, {}},
      // A request job touches no cookie.
      {"<logout/>", false, 1, 0, "ff", true, {}, {}},
      {"<logout/>", true, 1, 0, "ff", false, {expired_token, expired_method}, {"tok with its outside tokens"}},
      {"<logout/>", false, 1, 0, nullptr, false, {}, {}},
  };
  const std::unique_ptr<UserTable> users = LoginUsers();
  for (const auto& test : kCases) {
    SCOPED_TRACE(testing::Message() << test.request << test.http << int{test.kind}
                                    << (test.csession ? test.csession : "-") << test.has_session);
    WebSessionSettings settings;
    settings.authentication = test.settings;
    const OAuthSources sources = CountingSources();  // the table keeps a reference
    // A new table and new sources for each case, so that every bound session has the id 255 that
    // the cookies are compared with.
    WebSessionTable sessions(nullptr, settings, sources);
    test_support::RecordingActionHost host;
    TestSite site;
    site.sessions = &sessions;
    ASSERT_TRUE(RegisterWebActions(host.registry, site));
    test_support::ActionCaller caller(host, users->FindByKey(1));
    caller.context().authentication_kind = test.kind;
    CookieRequest http;
    // Every case has a token in its cookies, so an empty revoked list means the action left the
    // token alone and not that there was none.
    http.cookies["rauth"] = "tok";
    if (test.csession != nullptr) http.cookies["csession"] = test.csession;
    // For a request job the cookies exist only in the test; the action gets no request to read or
    // set them through.
    if (test.http) caller.frame().http_request = &http;
    if (test.has_session) BindSession(sessions, caller, 1);

    EXPECT_EQ(caller.Run(QString("<r>%1</r>").arg(test.request)), test.has_session ? ok : none);
    EXPECT_EQ(caller.result(), test.has_session);
    EXPECT_EQ(http.set, test.cookies);
    EXPECT_EQ(site.tokens.revoked, test.revoked);
    // In the cases without a session this holds from the start; in the others it shows that the
    // logout closed it, even for a partial logout or a request job.
    EXPECT_FALSE(SessionOpen(sessions, 1, 255));
    Unbind(caller);
  }
}

TEST(LogoutAction, RunsWhileTheLoginIsIncomplete) {
  const std::unique_ptr<UserTable> users = LoginUsers();
  const OAuthSources sources = CountingSources();  // the table keeps a reference
  WebSessionTable sessions(nullptr, WebSessionSettings{}, sources);
  test_support::RecordingActionHost host;
  TestSite site;
  site.sessions = &sessions;
  ASSERT_TRUE(RegisterWebActions(host.registry, site));
  test_support::ActionCaller caller(host, users->FindByKey(2));
  BindSession(sessions, caller, 2);
  // Set by hand to stand for a caller who has a session but has not yet entered the code from the
  // SMS.
  caller.frame().login_incomplete = true;
  // Both actions go in one request. The first is refused for the incomplete login, and that must
  // not keep the logout after it from running, or such a caller could not get rid of the session.
  const std::string reply = caller.Run("<r><live/><logout/></r>");
  EXPECT_EQ(reply, "<live status=\"error\" detail=\"Vase prihlaseni nebylo dokonceno\"/><logout type=\"ok\"/>");
  EXPECT_FALSE(SessionOpen(sessions, 2, 255));
  Unbind(caller);
}

}  // namespace
}  // namespace vantorel

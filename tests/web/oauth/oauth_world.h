#pragma once
// A web site with what the OAuth endpoints reach through its host: a user
// cache with two users filled by hand, and client registrations answered by
// the scripted ODBC driver (one registration per world: the driver answers
// the routine by its text, whatever the client id). Requests are built by
// hand and answered into a recording socket.
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QUrl>
#include <chrono>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>
// Qt's keyword macro: the certificate headers below use the name.
#undef signals

#include "../response/recording_socket.h"
#include "../site/web_site_fixture.h"
#include "basic_credentials.h"
#include "database/server_database.h"
#include "database/server_database_pool.h"
#include "fake_odbc_driver.h"
#include "foundation/encoding/base64.h"
#include "foundation/identity/request_context.h"
#include "user_fakes.h"
#include "users/oauth_client_load.h"
#include "users/user_entry.h"
#include "users/user_manager.h"
#include "web/oauth/oauth_endpoints.h"

namespace vantorel::test_support {

// One client registration as the routine's two sets give it.
struct Registration {
  std::optional<std::u16string> secret = u"s3cret";
  std::optional<std::u16string> redirect = u"https://app.example/cb";
  std::optional<std::u16string> user_info;  // the user-information template
  bool refreshable = true;
  bool keep_default_scopes = false;
  bool check_redirect = true;
  uint16_t lifetime = 600;
  std::optional<int64_t> service_user = 5;
  int64_t key = 70;
  std::vector<std::u16string> scopes = {u"read", u"write", u"2", u"4"};
};

// The users: anna (key 1, role 2, additional role 3, admin and live) and
// the service user svc (key 5, role 4).
inline std::unique_ptr<UserTable> OAuthUsers(const std::u16string& anna_name) {
  UserTextLengths lengths = HandLengths();
  lengths[static_cast<std::size_t>(UserText::kDisplayName)] = 40;
  lengths[static_cast<std::size_t>(UserText::kEmail)] = 40;
  lengths[static_cast<std::size_t>(UserText::kDegree)] = 10;
  auto table = std::make_unique<UserTable>(2, lengths, 4);
  UserColumns& columns = table->columns();
  const auto row = [&](std::size_t at, int64_t key, const std::u16string& login, uint16_t role) {
    columns.keys[at] = key;
    columns.roles[at] = role;
    columns.divisions[at] = 7;
    columns.internal_ids[at] = 900 + key;
    columns.mail_profiles[at] = kNoMailProfile;
    PutUserText(columns, UserText::kLoginName, at, login);
  };
  row(0, 1, u"anna", 2);
  row(1, 5, u"svc", 4);
  PutUserText(columns, UserText::kDisplayName, 0, anna_name);
  PutUserText(columns, UserText::kEmail, 0, u"anna@example.org");
  PutUserText(columns, UserText::kDegree, 0, u"Ing.");
  columns.rights[kRightAdmin][0] = 1;
  columns.rights[kRightLive][0] = 1;
  const std::vector<int64_t> pair_keys = {1};
  const std::vector<uint16_t> pair_roles = {3};
  table->BuildEntries(10, pair_keys, pair_roles);
  return table;
}

// The registrations, through a connection on the scripted driver.
class ScriptedOAuthClients final : public OAuthClientContext {
 public:
  ScriptedOAuthClients() { Register(Registration{}); }

  ServerDatabasePool* MainDatabasePool() override { return &pool_; }
  // Every load reads the driver, so that Register takes effect at once.
  OAuthClientCache* ClientCache() override { return nullptr; }
  OAuthRegistrationSizes RegistrationSizes() const override { return {}; }
  const OAuthSources& oauth_sources() const override { return sources; }

  // Answers every load with `registration`; null: no registration.
  void Register(const std::optional<Registration>& registration) {
    FakeResponse response;
    if (registration) {
      const Registration& r = *registration;
      const auto flag = [](bool on) { return std::optional<std::u16string>(on ? u"1" : u"0"); };
      const auto number = [](int64_t value) {
        const std::string text = std::to_string(value);
        return std::optional<std::u16string>(std::u16string(text.begin(), text.end()));
      };
      std::vector<std::optional<std::u16string>> settings = {r.secret,
                                                             r.redirect,
                                                             r.user_info,
                                                             u"c",
                                                             flag(r.refreshable),
                                                             flag(r.keep_default_scopes),
                                                             flag(r.check_redirect),
                                                             number(64),
                                                             number(r.lifetime),
                                                             r.service_user ? number(*r.service_user) : std::nullopt,
                                                             number(r.key)};
      FakeResultSet scopes;
      for (const std::u16string& scope : r.scopes) scopes.rows.push_back({scope});
      response.sets = {FakeResultSet{11, {settings}}, scopes};
    } else {
      response.sets = {FakeResultSet{11, {}}, FakeResultSet{}};
    }
    const std::lock_guard<std::mutex> lock(driver.mutex);
    driver.responses[u"{call prgetoausr(?,?)}"] = response;
    driver.responses[u"{call prgetoasvc(?)}"] = response;
  }

  // Off: the database cannot be reached; the connections the pool kept
  // went with it.
  void SetConnects(bool on) {
    connects = on;
    if (!on) pool_.Clear();
  }

  FakeOdbcDriver driver;
  bool connects = true;
  // The clock the registrations are stamped with: the system's, as the
  // code map's.
  OAuthSources sources = OAuthSources::System();

 private:
  DbConnectParams params_{0, u"mssql"};
  ServerDatabasePool pool_{2, std::chrono::seconds(10), [this](NSquemot::GeneralLog& /*log*/) {
                             return connects ? std::make_unique<ServerDatabase>(params_, u"vantorel", nullptr, nullptr,
                                                                                0, nullptr, 0, driver.environment())
                                             : nullptr;
                           }};
};

// What came back on the socket.
struct OAuthAnswer {
  int status = 0;
  std::string head;
  std::string body;

  // The value of the header line `name` (as written), or empty.
  std::string Header(const std::string& name) const {
    const std::size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    const std::size_t start = at + name.size() + 4;
    return head.substr(start, head.find("\r\n", start) - start);
  }
  // The body as a JSON object; empty when it is not one.
  QJsonObject Json() const {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(body), &error);
    return error.error == QJsonParseError::NoError ? document.object() : QJsonObject();
  }
  std::string Error() const { return Json().value("error").toString().toStdString(); }
  // The decoded value of the Location's query parameter `name`.
  std::optional<std::string> LocationParameter(const std::string& name) const;
};

class OAuthWorld {
 public:
  explicit OAuthWorld(const std::u16string& anna_name = u"Anna") : identity_(nullptr) {
    user_context.log = &log;
    users = std::make_unique<UserManager>(user_context);
    users->ReplaceTable(OAuthUsers(anna_name));
    site.host->user_manager = users.get();
    site.host->oauth_clients = &clients;
  }
  ~OAuthWorld() { identity_.Reset(); }

  // A POST to the token endpoint with `body` (and an Authorization header).
  OAuthAnswer Token(const std::string& body, const std::optional<std::string>& authorization = std::nullopt) {
    HttpRequest request(false);
    Prepare(request, kEndpointOauthToken);
    request.method_flags |= kMethodPost;
    request.content_length = static_cast<int32_t>(body.size());
    request.body = std::make_unique<char[]>(body.size() + 1);
    std::copy(body.begin(), body.end(), request.body.get());
    if (authorization) {
      texts_.push_back(*authorization);
      request.headers.push_back({"Authorization", texts_.back(), true});
    }
    return Run([&](ResponseOutput& output) { return AnswerTokenEndpoint(*site.web, output, request, true); });
  }

  // A GET of the authorization endpoint with `query`, as `user` (0: nobody).
  OAuthAnswer Authorize(const std::string& query, int64_t user = 1) {
    HttpRequest request(false);
    Prepare(request, kEndpointOauthAuthorize);
    request.method_flags |= kMethodGet;
    texts_.push_back(query);
    request.raw_query = texts_.back();
    identity_.Reset();
    if (user != 0) {
      EXPECT_TRUE(users->BindUser(identity_, user));
    }
    return Run([&](ResponseOutput& output) {
      return AnswerAuthorizationEndpoint(*site.web, output, request, identity_, true);
    });
  }

  // A code for anna and the registration, with the query's further
  // parameters; empty when none came back.
  std::string Code(const std::string& more = "&redirect_uri=https%3A%2F%2Fapp.example%2Fcb") {
    const OAuthAnswer answer = Authorize("response_type=code&client_id=app" + more);
    return answer.LocationParameter("code").value_or("");
  }

  FakeUserContext user_context;
  SiteWorld site;
  CapturedLog log;
  ScriptedOAuthClients clients;
  std::unique_ptr<UserManager> users;

 private:
  void Prepare(HttpRequest& request, uint8_t endpoint) {
    request.method_flags = kMethodComplete;
    request.protocol_flags = kProtocolHttp11;
    request.target_flags = kTargetHost;
    request.endpoint_flags = endpoint;
  }

  template <typename Call>
  OAuthAnswer Run(Call call) {
    RecordingSocket socket;
    std::vector<char> buffer(16384);
    std::size_t cursor = 0;
    ResponseOutput output(socket, buffer.data(), buffer.size(), cursor);
    EXPECT_TRUE(call(output));
    EXPECT_TRUE(output.Flush());
    OAuthAnswer answer;
    const std::size_t end = socket.sent.find("\r\n\r\n");
    answer.head = socket.sent.substr(0, end + 2);
    answer.body = end == std::string::npos ? std::string() : socket.sent.substr(end + 4);
    if (socket.sent.size() > 12) answer.status = std::stoi(socket.sent.substr(9, 3));
    return answer;
  }

  NSquemot::RequestContext identity_;
  std::list<std::string> texts_;
};

inline std::optional<std::string> OAuthAnswer::LocationParameter(const std::string& name) const {
  const std::string location = Header("Location");
  const std::size_t query = location.find('?');
  if (query == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(location).substr(query + 1);
  while (!rest.empty()) {
    const std::size_t ampersand = rest.find('&');
    const std::string_view pair = rest.substr(0, ampersand);
    rest = ampersand == std::string_view::npos ? std::string_view() : rest.substr(ampersand + 1);
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos || pair.substr(0, equals) != name) continue;
    return QUrl::fromPercentEncoding(QByteArray::fromStdString(std::string(pair.substr(equals + 1)))).toStdString();
  }
  return std::nullopt;
}

}  // namespace vantorel::test_support

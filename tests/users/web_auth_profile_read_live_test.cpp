// Web-auth profiles read from the test cluster through their procedures:
// kinds, user rows, target patterns, NULL source addresses, the login
// service falling back to authservice, reads by key, unknown names, the
// profile of a renewal and the logout address; and key files kept under
// cert_path.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "access_procedure_tables.h"
#include "database/server_database.h"
#include "database/server_database_pool.h"
#include "system_procedure_live_fixture.h"
#include "temporary_directory.h"
#include "users/web_auth_profile_read.h"

namespace vantorel {
namespace {

// Each case pairs a stored key file name with the path expected under a fresh root, or with
// nothing when the name is refused. Backslashes count as separators, and a path whose file does
// not exist is still answered, so the check is about where a name leads and not about whether the
// file is there.
TEST(WebAuthKeyFiles, StayUnderTheirDirectory) {
  const test_support::TemporaryDirectory root;
  std::filesystem::create_directories(root / "certs");
  // The link makes "out/passwd" look like a path inside the root. Its text alone gives no ground
  // for refusal; the link has to be followed to see that it ends in /etc.
  std::filesystem::create_symlink("/etc", root / "out");
  struct Case {
    std::string name;
    std::optional<std::string> path;
  };
  // Steps upward are judged by where they end: "./certs/../client.key" comes back to the root and
  // is kept, while "../client.pem" leaves it. "." and the empty name lead to the directory itself,
  // so they give no file.
  const Case cases[] = {
      {"client.pem", root / "client.pem"},
      {"certs\\client.pem", root / "certs/client.pem"},
      {"./certs/../client.key", root / "client.key"},
      {"certs/new/missing.pem", root / "certs/new/missing.pem"},
      {"./../../etc/key.pem", std::nullopt},
      {"../client.pem", std::nullopt},
      {"/etc/ssl/private/key.pem", std::nullopt},
      {"\\etc\\key.pem", std::nullopt},
      {"out/passwd", std::nullopt},  // a link out of the directory
      {".", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyFileWithinRoot(root.path(), c.name), c.path) << c.name;
}

// The fixture is both the live database setup and the context the reader asks for its pool, key
// file directory, fallback login service and protocol log. That is why the tests pass *this as the
// first argument.
class LiveWebAuthProfiles : public test_support::LiveSystemProcedures, public WebAuthProfileContext {
 protected:
  void SetUp() override {
    LiveSystemProcedures::SetUp();
    // A skip or fatal failure in the base only returns from the base's own SetUp, so it is asked
    // for here, and again after Build, before db_ is used.
    if (IsSkipped() || HasFatalFailure()) return;
    Build();
    if (HasFatalFailure()) return;
    test_support::CreateAccessTables(db_);
    // One profile for each question. Rows 1 and 2 differ in kind, row 3 has an empty source
    // address and no login service, row 4 names its own service, row 5 is tied to a user below,
    // row 6 has a certificate path leading out of the directory, and row 7 gets an invalid
    // pattern.
    Run(db_,
        u"INSERT INTO rt_xprfl (pdk, head_name, head_type, head_url, head_pk, head_usrid, head_pssw, head_dmn, "
        u"head_lgtur, head_lgnsrv, body_usrid, body_pssw, body_pblc, body_prvt, xc_del, xc_arch) VALUES "
        u"(1, 'mail', 'o', 'https://id.example/token', 'app', 'bu', 'bp', NULL, NULL, NULL, 'owner', 'secret', "
        u"'certs\\client.pem', 'certs/client.key', false, false), "
        u"(2, 'api', 't', NULL, NULL, 'fixed-bearer', NULL, '127.0.0.2', NULL, NULL, NULL, NULL, NULL, NULL, false, "
        u"false), "
        u"(3, 'login', 'c', 'https://id.example/token', 'app', NULL, NULL, '', 'https://id.example/logout', NULL, "
        u"NULL, 's', NULL, NULL, false, false), "
        u"(4, 'login2', 'c', 'u4', NULL, NULL, NULL, NULL, NULL, 'mapper', NULL, NULL, NULL, NULL, false, false), "
        u"(5, 'mine', 'o', 'u5', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, false, false), "
        u"(6, 'escape', 'o', 'u6', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, '../outside.pem', 'k.pem', "
        u"false, false), "
        u"(7, 'broken', 'o', 'u7', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, false, false)");
    // The repeated number in each row is the profile's key, so profiles 1, 2 and 7 have a target
    // pattern and the others have none. The first is a wildcard, the second a regular expression
    // behind its <i> prefix, and the third has an unclosed parenthesis.
    Run(db_,
        u"INSERT INTO rt_xprfl_mtch_vrfstr (psk, tak, tdk, mtch_vrfstr) VALUES "
        u"(1, 1, 1, 'https://*.example.com/'), (2, 2, 2, '<i>^https://api\\.example\\.org/'), "
        u"(3, 7, 7, 'https://(broken')");
    // Profile 5 is granted to user 7, which is also the default user of QueryOf; user 8 must not
    // get it.
    Run(db_, u"INSERT INTO rt_xprfl_mtch_usrid (psk, tak, tdk, mtch_usrid) VALUES (1, 5, 5, 7)");
    // The pool's opener reads database_ when it is called, not when it is built, so the name may
    // be filled in this late as long as no connection is taken earlier.
    database_ = name_;
  }

  void TearDown() override {
    // The reverse of SetUp: the pool's connections go to the base's database, so the pool is
    // emptied before the base is taken down.
    pool_.Clear();
    LiveSystemProcedures::TearDown();
  }

  ServerDatabasePool* WebAuthDatabasePool() override { return &pool_; }
  std::string WebAuthCertPath() const override { return cert_root_.path(); }
  // The value expected for a profile whose own login service is NULL, such as "login".
  std::optional<std::u16string> WebAuthLoginService() const override { return u"default-mapper"; }
  NSquemot::GeneralLog* WebAuthProtocol() const override { return &protocol_; }

  static ProfileQuery QueryOf(std::string_view name, std::optional<std::string_view> target, int64_t user = 7) {
    ProfileQuery query;
    query.name = name;
    query.target = target;
    query.user_id = user;
    query.role = 1;
    return query;
  }

  test_support::TemporaryDirectory cert_root_;
  // Mutable because the const WebAuthProtocol hands out a writable pointer to it.
  mutable test_support::CapturedLog protocol_;
  std::u16string database_;
  // Declared last, so it is destroyed first, while the members its opener uses through this still
  // exist.
  ServerDatabasePool pool_{2, std::chrono::seconds(30), [this](NSquemot::GeneralLog& log) {
                             auto database =
                                 std::make_unique<ServerDatabase>(scratch_params_, database_.c_str(), nullptr);
                             // Only a connected database goes to the pool. Otherwise the failure
                             // is written to the log of whoever asked and an empty pointer is
                             // returned.
                             if (database->IsConnected()) return database;
                             log.LogText(kMsgConnectionError, "main");
                             // The lambda's return type is deduced, so both returns must have the
                             // same type; a bare nullptr would not compile here.
                             return std::unique_ptr<ServerDatabase>();
                           }};
};

TEST_F(LiveWebAuthProfiles, ProfilesByKindTargetAndUser) {
  WebAuthProfile profile;
  // The host is asked as "imap.Example.com" while the stored pattern is in lower case, so the
  // match must ignore case.
  ASSERT_TRUE(ReadWebAuthProfile(*this, QueryOf("mail", "https://imap.Example.com/inbox"), profile, &log_))
      << test_support::Joined(log_);
  EXPECT_EQ(profile.kind, 'o');
  EXPECT_EQ(profile.token_endpoint, "https://id.example/token");
  EXPECT_EQ(profile.client_id, "app");
  EXPECT_EQ(profile.body_user, "owner");
  EXPECT_EQ(profile.body_password, "secret");
  EXPECT_EQ(profile.basic_user, "bu");
  EXPECT_EQ(profile.basic_password, "bp");
  // The row's NULL source address has to arrive as no value, not as an empty text.
  EXPECT_EQ(profile.source_address, std::nullopt);
  EXPECT_EQ(profile.certificate_path, cert_root_ / "certs/client.pem");
  EXPECT_EQ(profile.key_path, cert_root_ / "certs/client.key");

  struct Case {
    const char* what;
    ProfileQuery query;
    std::optional<char> kind;  // nothing: no profile
    std::string missing;       // the 1000157 text
  };
  ProfileQuery server_api = QueryOf("api", "HTTPS://API.example.org/v2");
  // No row stores kind b. As a wanted kind it lets the t profile through and turns the o profile
  // down, although the target matches in both queries.
  server_api.wanted_kind = 'b';
  ProfileQuery server_mail = QueryOf("mail", "https://imap.example.com/");
  server_mail.wanted_kind = 'b';
  ProfileQuery with_svc = QueryOf("mail", "https://other.net/");
  with_svc.svc = "imap";
  // The missing text is the name, "-" and the service if one is given, "=>", the target if any,
  // and the user in parentheses: "mine" without a target for user 8 gives "mine=>(8)". The last
  // case asks for the very text of the invalid pattern, so such a pattern matches nothing, not
  // even itself.
  const Case cases[] = {
      {"another host", QueryOf("mail", "https://other.net/"), std::nullopt, "mail=>https://other.net/(7)"},
      {"with a service", with_svc, std::nullopt, "mail-imap=>https://other.net/(7)"},
      {"no target: the pattern is not asked", QueryOf("mail", std::nullopt), 'o', ""},
      {"server kind t", server_api, 't', ""},
      {"server kinds only", server_mail, std::nullopt, "mail=>https://imap.example.com/(7)"},
      {"the profile's own user", QueryOf("mine", std::nullopt, 7), 'o', ""},
      {"another user", QueryOf("mine", std::nullopt, 8), std::nullopt, "mine=>(8)"},
      {"unknown", QueryOf("nope", "x"), std::nullopt, "nope=>x(7)"},
      {"a pattern that does not compile", QueryOf("broken", "https://(broken"), std::nullopt,
       "broken=>https://(broken(7)"},
  };
  for (const Case& c : cases) {
    test_support::CapturedLog log;
    // The protocol log lives for the whole test, unlike the log of each case, so only its growth
    // can be compared: one new line for each missing profile.
    const std::size_t protocol_before = protocol_.Texts(kMsgWebAuthProfileMissing).size();
    // The same profile object goes through all the cases. A miss therefore has to clear what an
    // earlier hit left there, which the check of kind further down relies on.
    EXPECT_EQ(ReadWebAuthProfile(*this, c.query, profile, &log), c.kind.has_value()) << c.what;
    if (c.kind) {
      EXPECT_EQ(profile.kind, *c.kind) << c.what;
      EXPECT_TRUE(log.lines().empty()) << c.what << ": " << test_support::Joined(log);
      continue;
    }
    EXPECT_EQ(profile.kind, '\0') << "outputs freed: " << c.what;
    const std::vector<std::string> texts = log.Texts(kMsgWebAuthProfileMissing);
    // Fatal, since back() on an empty vector is undefined.
    ASSERT_FALSE(texts.empty()) << c.what;
    EXPECT_EQ(texts.back(), c.missing) << c.what;
    EXPECT_EQ(protocol_.Texts(kMsgWebAuthProfileMissing).size() - protocol_before, 1U) << c.what;
  }

  // Kind t by a server query: the bearer text, no token-endpoint texts, its
  // source address.
  ASSERT_TRUE(ReadWebAuthProfile(*this, server_api, profile, &log_));
  EXPECT_EQ(profile.basic_user, "fixed-bearer");
  EXPECT_EQ(profile.token_endpoint, "");
  EXPECT_EQ(profile.source_address, "127.0.0.2");

  test_support::CapturedLog log;
  // Neither a name nor a key: this is an error of the query with its own message, not a missing
  // profile.
  EXPECT_FALSE(ReadWebAuthProfile(*this, QueryOf("", std::nullopt), profile, &log));
  EXPECT_EQ(log.lines().size(), 1U);
  EXPECT_EQ(log.lines()[0].id, kMsgWebAuthError);
}

TEST_F(LiveWebAuthProfiles, LoginServicesKeysAndReadsByKey) {
  WebAuthProfile profile;
  ProfileQuery login = QueryOf("login", std::nullopt);
  login.login_service = true;
  ASSERT_TRUE(ReadWebAuthProfile(*this, login, profile, &log_)) << test_support::Joined(log_);
  EXPECT_EQ(profile.kind, 'c');
  // Row 3 has no login service of its own, so the text comes from WebAuthLoginService; "login2"
  // below keeps the one in its row.
  EXPECT_EQ(profile.login_service, u"default-mapper") << "authservice stands in";
  EXPECT_EQ(profile.source_address, std::nullopt) << "an empty source address is none";
  login.name = "login2";
  ASSERT_TRUE(ReadWebAuthProfile(*this, login, profile, &log_));
  EXPECT_EQ(profile.login_service, u"mapper");

  ProfileQuery by_key = QueryOf("", std::nullopt);
  // With a key the empty name is accepted, and the name in the result comes from the row found.
  by_key.id = 1;
  ASSERT_TRUE(ReadWebAuthProfile(*this, by_key, profile, &log_)) << test_support::Joined(log_);
  EXPECT_EQ(profile.name, "mail");

  // Only the certificate path of row 6 leaves the directory; "k.pem" alone would be acceptable.
  // The read still succeeds, just without the pair.
  ASSERT_TRUE(ReadWebAuthProfile(*this, QueryOf("escape", std::nullopt), profile, &log_));
  EXPECT_EQ(profile.certificate_path, std::nullopt);
  EXPECT_EQ(profile.key_path, std::nullopt) << "dropping one key file drops both";
}

TEST_F(LiveWebAuthProfiles, RefreshProfileAndLogoutAddress) {
  // The read for a renewal works on a connection its caller already holds, so the test opens one
  // itself instead of going through the pool.
  ServerDatabase main(scratch_params_, database_.c_str(), nullptr);
  ASSERT_TRUE(main.IsConnected());
  WebAuthProfile profile;
  ASSERT_TRUE(ReadWebAuthRefreshProfile(*this, main, "mail", "", profile, &log_)) << test_support::Joined(log_);
  EXPECT_EQ(profile.kind, 'o');
  EXPECT_EQ(profile.token_endpoint, "https://id.example/token");
  EXPECT_EQ(profile.body_password, "secret");
  test_support::CapturedLog log;
  EXPECT_FALSE(ReadWebAuthRefreshProfile(*this, main, "nope", "imap", profile, &log));
  // No target or user is part of this query, so the text is shorter than that of
  // ReadWebAuthProfile: just the name and the service.
  EXPECT_EQ(log.Texts(kMsgWebAuthProfileMissing), std::vector<std::string>{"nope-imap"});
  // The connection serves the next call.
  ASSERT_TRUE(ReadWebAuthRefreshProfile(*this, main, "login", "", profile, &log_)) << test_support::Joined(log_);
  EXPECT_EQ(profile.kind, 'c');

  // The profile is stored as "login", so the name is found regardless of case. The next two lines
  // show that a profile without a logout address and an unknown profile give the same empty
  // answer.
  EXPECT_EQ(ReadWebAuthLogoutAddress(*this, "LOGIN", &log_), "https://id.example/logout");
  EXPECT_EQ(ReadWebAuthLogoutAddress(*this, "mail", &log_), std::nullopt);
  EXPECT_EQ(ReadWebAuthLogoutAddress(*this, "nope", &log_), std::nullopt);
}

}  // namespace
}  // namespace vantorel

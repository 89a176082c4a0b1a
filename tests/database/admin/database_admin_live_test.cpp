// Database administration on the private PostgreSQL cluster: existence by
// exact name, creation with its options, CONNECT grants, and logins whose
// password reaches neither our log nor the server's statement log.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "database/admin/database_admin.h"
#include "database/database.h"
#include "foundation/text/utf.h"
#include "live_connection.h"

namespace vantorel {
namespace {

class LiveAdmin : public test_support::LiveConnection {
 protected:
  void SetUp() override {
    LiveConnection::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(db_.Connect(params_, nullptr));
  }

  // Removes what an earlier run against the same cluster left.
  void DropDatabase(const char16_t* quoted_name) {
    Run(db_, (u"DROP DATABASE IF EXISTS " + std::u16string(quoted_name)).c_str());
  }
  void DropRole(const char16_t* name) { Run(db_, (u"DROP ROLE IF EXISTS " + std::u16string(name)).c_str()); }

  uint8_t Exists(std::u16string_view name) {
    uint8_t flag = 2;
    EXPECT_TRUE(DatabaseExists(db_, &log_, name, &flag)) << NSquemot::ToUtf8(name);
    return flag;
  }

  std::string ServerLog() const {
    std::ifstream file(cluster_->server_log, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }

  static size_t Count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }

  // Whether `login` can connect with `password`.
  bool ConnectsAs(const std::u16string& login, const std::u16string& password) {
    Database other;
    return other.Connect(params_, nullptr, login.data(), static_cast<int>(login.size()), password.data(),
                         static_cast<int>(password.size()));
  }

  Database db_;
};

TEST_F(LiveAdmin, DatabaseExistsComparesTheFoldedNameExactly) {
  DropDatabase(u"vt_adm_exists");
  DropDatabase(u"\"vt%adm\"");
  EXPECT_EQ(Exists(u"vt_adm_exists"), 0) << "a missing database is reported missing";
  ASSERT_TRUE(CreateDatabase(db_, &log_, u"VT_Adm_Exists", u"", 0, 0, u""));
  ASSERT_TRUE(CreateDatabase(db_, &log_, u"vt%adm", u"", 0, 0, u""));

  struct Case {
    std::u16string name;
    uint8_t exists;
  };
  const Case cases[] = {
      {u"vt_adm_exists", 1}, {u"VT_ADM_EXISTS", 1},                // folded as the connection folds it
      {u"vtXadmXexists", 0},                                       // '_' is no wildcard
      {u"vt_adm_exist_", 0}, {u"vt%adm", 1},         {u"vt%", 0},  // '%' is no wildcard
      {u"vt_adm", 0},        {u"vt_adm_missing", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Exists(c.name), c.exists) << NSquemot::ToUtf8(c.name);
  EXPECT_TRUE(log_.lines().empty());
  DropDatabase(u"vt_adm_exists");
  DropDatabase(u"\"vt%adm\"");
}

TEST_F(LiveAdmin, CreateDatabaseTakesTemplateAndOptionsFromTheWhitelist) {
  DropDatabase(u"vt_adm_options");
  ASSERT_TRUE(CreateDatabase(db_, &log_, u"vt_adm_options", u"template0", 0, 0,
                             u"encoding = utf8 CONNECTION LIMIT 7 LC_COLLATE 'C.UTF-8'"));
  EXPECT_EQ(Exists(u"vt_adm_options"), 1);
  EXPECT_EQ(QueryInt(db_, u"SELECT datconnlimit FROM pg_database WHERE datname='vt_adm_options'"), 7);

  // A statement smuggled into the options is refused before anything is sent.
  EXPECT_FALSE(CreateDatabase(db_, &log_, u"vt_adm_refused", u"", 0, 0, u"ENCODING 'UTF8'; DROP ROLE x"));
  EXPECT_EQ(log_.Texts(kMsgDatabaseOptionRefused).size(), 1u);
  EXPECT_EQ(Exists(u"vt_adm_refused"), 0);
  EXPECT_EQ(ServerLog().find("vt_adm_refused WITH"), std::string::npos);
  EXPECT_EQ(ServerLog().find("CREATE DATABASE vt_adm_refused"), std::string::npos);
  DropDatabase(u"vt_adm_options");
}

TEST_F(LiveAdmin, GrantConnectPrivilegeGrantsOnlyWhatIsMissing) {
  DropDatabase(u"vt_adm_grant");
  DropRole(u"vt_adm_grantee");
  ASSERT_TRUE(CreateDatabase(db_, &log_, u"vt_adm_grant", u"", 0, 0, u""));
  Run(db_, u"CREATE ROLE vt_adm_grantee");
  Run(db_, u"REVOKE CONNECT ON DATABASE vt_adm_grant FROM PUBLIC");
  // Every GRANT of this test, in whatever letter case it names the database.
  // The cluster may have served an earlier run: only new lines count.
  const std::string grant = " TO vt_adm_grantee";
  const size_t earlier = Count(ServerLog(), grant);

  ASSERT_TRUE(GrantConnectPrivilege(db_, &log_, u"vt_adm_grantee", u"VT_ADM_GRANT"));
  EXPECT_EQ(Count(ServerLog(), grant), earlier + 1);
  EXPECT_EQ(QueryInt(db_, u"SELECT has_database_privilege('vt_adm_grantee','vt_adm_grant','connect')::int"), 1);

  ASSERT_TRUE(GrantConnectPrivilege(db_, &log_, u"vt_adm_grantee", u"vt_adm_grant"));
  EXPECT_EQ(Count(ServerLog(), grant), earlier + 1) << "the second call granted again";
  EXPECT_TRUE(log_.lines().empty());
  DropDatabase(u"vt_adm_grant");
  DropRole(u"vt_adm_grantee");
}

TEST_F(LiveAdmin, ANewLoginConnectsWithItsClearPasswordWhichNoLogHolds) {
  struct Case {
    std::u16string login;
    std::u16string password;
  };
  // The second password is changed by preparation (a non-breaking space
  // becomes a blank), as the client library changes it when it logs in.
  const Case cases[] = {
      {u"vt_adm_login", u"Vt-Adm-Pw-8f3K'q"},
      {u"vt_adm_login_cz", u"\u017Dlu\u0165ou\u010Dk\u00FD\u00A0k\u016F\u0148-42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(NSquemot::ToUtf8(c.login));
    DropRole(c.login.c_str());
    ASSERT_TRUE(CreateLogin(db_, &log_, c.login, c.password));
    EXPECT_TRUE(ConnectsAs(c.login, c.password)) << "the verifier does not match the password";
    EXPECT_FALSE(ConnectsAs(c.login, c.password + u"x"));
    EXPECT_TRUE(log_.lines().empty());

    // Created again: the failure is logged with asterisks for the password.
    test_support::CapturedLog failure;
    EXPECT_FALSE(CreateLogin(db_, &failure, c.login, c.password));
    ASSERT_FALSE(failure.Texts(kMsgStatementError).empty());
    const std::string masked = "CREATE ROLE " + NSquemot::ToUtf8(c.login) + " WITH LOGIN PASSWORD '" +
                               std::string(c.password.size(), '*') + "'";
    EXPECT_NE(failure.Texts(kMsgStatementError)[0].find(masked), std::string::npos)
        << failure.Texts(kMsgStatementError)[0];
    EXPECT_FALSE(failure.Contains(NSquemot::ToUtf8(c.password)));
    EXPECT_FALSE(failure.Contains("SCRAM-SHA-256$"));
    ASSERT_TRUE(db_.ResetStatement(nullptr, false));
  }
  const std::string server_log = ServerLog();
  for (const Case& c : cases) {
    EXPECT_EQ(server_log.find(NSquemot::ToUtf8(c.password)), std::string::npos)
        << "the server's statement log holds a clear password";
  }
  EXPECT_NE(server_log.find("CREATE ROLE vt_adm_login WITH LOGIN PASSWORD 'SCRAM-SHA-256$4096:"), std::string::npos);
  for (const Case& c : cases) DropRole(c.login.c_str());
}

}  // namespace
}  // namespace vantorel

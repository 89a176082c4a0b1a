#pragma once
// The users subsystem's live tests on the canonical definitions
// (data/definitions/), installed by the real installer: the preparation pass
// an instance makes at its first start, with its role logins, its login
// group, the whole schema of a main and an archive database and the key-0
// rows. Users are written with SQL into the installed users table, under
// the column names the definitions give, and the fake context around the
// user manager takes its figures (role count, digest size, text lengths,
// the additional-role mapping) from the same definitions.
//
// The installation is made once per test process and shared by all tests
// of the process. CTest runs every test in a process of its own, so there
// one installation serves one test; a run of the whole binary installs once.
// Each test starts from the installed users and messages (the system user,
// key 0, and no message); a test that changes the schema says so with
// SpoilSchema, and the next test of the process installs afresh.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "captured_log.h"
#include "database/server_database.h"
#include "database/sync/role_account_lookup.h"
#include "definitions/columns/user_system_columns.h"
#include "definitions/definition_context.h"
#include "definitions/fields/field_definition.h"
#include "definitions/installation/login_group.h"
#include "definitions/installation/preparation_host.h"
#include "definitions/nodes/node_definition.h"
#include "definitions/system_procedures/user_procedures.h"
#include "definitions/system_tables/system_table_set.h"
#include "live_connection.h"
#include "support/canonical_variant.h"
#include "support/listed_users_hooks.h"
#include "user_fakes.h"
#include "users/user_definitions.h"
#include "users/user_manager.h"

namespace vantorel::test_support {

// The logins of the role accounts while an installation is made: the
// generators grant the role views to the names a plain function answers.
inline std::vector<std::u16string>& InstallingLogins() {
  static std::vector<std::u16string> logins;
  return logins;
}

inline const char16_t* InstallingLoginOf(uint16_t role) {
  if (role < 1 || role > InstallingLogins().size()) return nullptr;
  return InstallingLogins()[role - 1].c_str();
}

// The canonical definitions, or a variant made by `edits`, installed into
// the databases `name` and `name`_arch with role logins `name`_r<role>.
// Every name carries the process id, so that installations of processes
// running at the same time never meet. The destructor drops the databases
// and the roles.
class UsersInstallation {
 public:
  // `dsn`, `user` and `password`: the cluster's login, which plays the
  // instance's.
  UsersInstallation(const std::u16string& dsn, const std::u16string& user, const std::u16string& password,
                    std::u16string name, const std::vector<TextEdit>& edits = {})
      : dsn_(dsn),
        user_(user),
        password_(password),
        name_(std::move(name)),
        archive_name_(name_ + u"_arch"),
        group_(InstanceLoginGroup(name_)) {
    cluster_.Set(dsn_.c_str(), nullptr, user_.c_str(), password_.c_str());
    definitions_.Edits(edits);
  }
  UsersInstallation(const UsersInstallation&) = delete;
  UsersInstallation& operator=(const UsersInstallation&) = delete;
  ~UsersInstallation() { Drop(); }

  // Loads and validates the definitions and runs the preparation pass on
  // fresh databases; answers whether it came out ready.
  [[nodiscard]] bool Install(CapturedLog& log) {
    if (!definitions_.LoadAndValidate()) return false;
    DefinitionContext& context = definitions_.context();
    for (uint16_t role = 1; role <= context.role_count(); ++role) {
      logins_.push_back(name_ + u"_r" + NSquemot::ToUtf16(std::to_string(role)));
    }
    Drop();
    if (!admin_.Connect(cluster_, nullptr) || !Execute(u"CREATE DATABASE " + name_)) return false;
    ServerDatabase main(cluster_, name_.c_str(), nullptr);
    ServerDatabase archive(cluster_, u"postgres", nullptr);
    if (!main.IsConnected() || !archive.IsConnected()) return false;
    // The preparation creates the archive database and reconnects to it.
    archive.MarkNoDatabaseSelected();
    Host host(main, name_, archive, archive_name_, cluster_, logins_);
    InstallingLogins() = logins_;
    InstallRoleAccountLookup(&InstallingLoginOf);
    context.set_preparation_host(&host);
    context.set_user_bootstrap_hooks(ListedUsersHooks(context, main));
    const bool prepared = context.PrepareDatabase(log, false);
    context.set_preparation_host(nullptr);
    context.set_user_bootstrap_hooks({});
    InstallRoleAccountLookup(nullptr);
    return prepared && (context.State() & kStateReady) != 0;
  }

  const DefinitionContext& definitions() { return definitions_.context(); }
  const std::u16string& main_name() const { return name_; }
  const std::u16string& archive_name() const { return archive_name_; }

 private:
  static constexpr char16_t kLoginPassword[] = u"Role-login-1";

  class Host final : public PreparationHost {
   public:
    Host(ServerDatabase& main, std::u16string main_name, ServerDatabase& archive, std::u16string archive_name,
         DbConnectParams& reconnect, const std::vector<std::u16string>& logins)
        : main_{&main, std::move(main_name), &reconnect, {}},
          archive_{&archive, std::move(archive_name), &reconnect, {}},
          logins_(logins) {}
    PreparedDatabase MainDatabase() override { return main_; }
    PreparedDatabase ArchiveDatabase() override { return archive_; }
    bool RoleLoginOf(uint16_t role, RoleLogin& login) override {
      if (role < 1 || role > logins_.size()) return false;
      login = {logins_[role - 1], kLoginPassword};
      return true;
    }

   private:
    PreparedDatabase main_;
    PreparedDatabase archive_;
    const std::vector<std::u16string>& logins_;
  };

  bool Execute(const std::u16string& sql) {
    const bool ran = admin_.ExecDirect(nullptr, sql.c_str());
    return admin_.ResetStatement(nullptr, false) && ran;
  }

  // Best effort: what an earlier run of the same process id left, or this
  // installation at its end.
  void Drop() {
    if (!admin_.IsConnected() && !admin_.Connect(cluster_, nullptr)) return;
    for (const std::u16string& database : {name_, archive_name_}) {
      (void)Execute(u"DROP DATABASE IF EXISTS " + database + u" WITH (FORCE)");
    }
    for (const std::u16string& role : logins_) (void)Execute(u"DROP ROLE IF EXISTS " + role);
    (void)Execute(u"DROP ROLE IF EXISTS " + group_);
  }

  std::u16string dsn_;
  std::u16string user_;
  std::u16string password_;
  DbConnectParams cluster_{DbConnectParams::kFallBackToSystemDatabase, u""};
  std::u16string name_;
  std::u16string archive_name_;
  std::u16string group_;
  std::vector<std::u16string> logins_;
  CanonicalVariant definitions_;
  Database admin_;
};

// The process's installation of the canonical definitions; dropped when the
// test program ends (while the tests run, the ODBC environment comes and
// goes with each suite, so the drop prepares one of its own).
class SharedUsersInstallation : public ::testing::Environment {
 public:
  static std::unique_ptr<UsersInstallation>& Current() {
    static std::unique_ptr<UsersInstallation> installation;
    return installation;
  }
  void TearDown() override {
    if (Current() == nullptr) return;
    const bool prepared = PrepareProcessOdbcEnvironment();
    Current().reset();
    if (prepared) ReleaseProcessOdbcEnvironment();
  }
};

inline ::testing::Environment* const kSharedUsersInstallation =
    ::testing::AddGlobalTestEnvironment(new SharedUsersInstallation);

class CanonicalUsers : public LiveConnection {
 protected:
  void SetUp() override {
    LiveConnection::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::unique_ptr<UsersInstallation>& shared = SharedUsersInstallation::Current();
    if (shared == nullptr) {
      CapturedLog install_log;
      shared = std::make_unique<UsersInstallation>(dsn_, user_, password_, ProcessName(u""));
      if (!shared->Install(install_log)) {
        shared.reset();
        FAIL() << "the canonical definitions did not install\n" << Joined(install_log);
      }
    }
    Use(*shared);
    if (HasFatalFailure()) return;
    Empty();
  }

  void TearDown() override {
    db_.Disconnect();
    admin_.Disconnect();
    variant_.reset();
    if (spoiled_) SharedUsersInstallation::Current().reset();
  }

  // This test changes the installed schema: the next test installs again.
  void SpoilSchema() { spoiled_ = true; }

  // Installs a variant of the canonical definitions for this test alone and
  // works on it from here on.
  void InstallVariant(const std::vector<TextEdit>& edits) {
    db_.Disconnect();
    CapturedLog install_log;
    variant_ = std::make_unique<UsersInstallation>(dsn_, user_, password_, ProcessName(u"_v"), edits);
    ASSERT_TRUE(variant_->Install(install_log)) << Joined(install_log);
    Use(*variant_);
  }

  // The column of a user attribute in the installed users table.
  std::u16string Column(ReferencedField attribute) const {
    return std::u16string(UserAttributeColumn(definitions_->references(), attribute));
  }
  // The users table and its key column.
  const std::u16string& Users() const { return users_.table; }
  const std::u16string& UserKey() const { return users_.key_column; }
  // The table of the field mapped to add_role.
  std::u16string AdditionalRoles() const {
    const FieldDefinition* field = definitions_->references().Field(ReferencedField::kAddRole);
    return field != nullptr ? std::u16string(field->node().TableName()) : std::u16string();
  }

  // INSERT INTO the users table: each row holds the key, then the values of
  // `attributes`, as SQL ("1, 'anna'"). Columns the table requires and the
  // row does not name get a filler: a digest that decodes, role 1, false,
  // 0 or an empty text.
  void AddUsers(std::initializer_list<ReferencedField> attributes, const std::vector<std::u16string>& rows) {
    std::vector<std::u16string> named;
    std::u16string sql = u"INSERT INTO " + Users() + u" (" + UserKey();
    for (const ReferencedField attribute : attributes) {
      named.push_back(Column(attribute));
      sql += u", " + named.back();
    }
    std::u16string fillers;
    for (const RequiredColumn& column : required_) {
      if (std::find(named.begin(), named.end(), column.name) != named.end()) continue;
      sql += u", " + column.name;
      fillers += u", " + column.filler;
    }
    sql += u") VALUES ";
    for (std::size_t i = 0; i < rows.size(); ++i) sql += (i == 0 ? u"(" : u", (") + rows[i] + fillers + u")";
    Sql(sql);
  }
  // UPDATE the users table SET `attribute` = `value` (SQL) WHERE `where`.
  void SetUsers(ReferencedField attribute, std::u16string_view value, std::u16string_view where = u"true") {
    Sql(u"UPDATE " + Users() + u" SET " + Column(attribute) + u" = " + std::u16string(value) + u" WHERE " +
        std::u16string(where));
  }

  void Sql(const std::u16string& text) { Run(db_, text.c_str()); }
  std::vector<std::string> LogTexts(uint32_t id) const { return log_.Texts(id); }

  // A digest of the definitions' size as stored: 2 x size hex digits, the
  // byte i being `first` + i.
  std::u16string StoredDigest(unsigned first = 1) const {
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    std::u16string text;
    for (std::size_t i = 0; i < context_.digest_size; ++i) {
      const unsigned byte = (first + i) & 0xFF;
      text += kHex[byte >> 4];
      text += kHex[byte & 0xF];
    }
    return text;
  }

  std::u16string name_;  // the main database
  Database admin_;
  DbConnectParams scratch_params_{DbConnectParams::kFallBackToSystemDatabase, u""};
  Database db_;
  FakeUserContext context_;
  FakeWebServer web_;
  FakeMailSync mail_;

 private:
  // vt_users_<process id><suffix>.
  static std::u16string ProcessName(std::u16string_view suffix) {
    return u"vt_users_" + NSquemot::ToUtf16(std::to_string(getpid())) + std::u16string(suffix);
  }

  void Use(UsersInstallation& installation) {
    definitions_ = &installation.definitions();
    name_ = installation.main_name();
    const std::optional<UsersTableName> users = UsersTableOf(*definitions_);
    ASSERT_TRUE(users);
    users_ = *users;
    scratch_params_.Set(dsn_.c_str(), nullptr, user_.c_str(), password_.c_str());
    if (!admin_.IsConnected()) {
      ASSERT_TRUE(admin_.Connect(params_, nullptr));
    }
    ASSERT_TRUE(db_.Connect(scratch_params_, name_.c_str()));
    context_.role_count = definitions_->role_count();
    context_.digest_size = definitions_->PasswordHashSize();
    context_.lengths = UserTextLengthsOf(*definitions_);
    context_.add_roles = HasAddRoleMapping(*definitions_);
    context_.web = &web_;
    context_.mail = &mail_;
    context_.log = &log_;
    context_.main = &db_;
    required_.clear();
    const std::u16string required =
        u"SELECT column_name::text || ' ' || data_type::text FROM information_schema.columns WHERE table_schema = "
        u"'public' AND table_name = '" +
        Users() + u"' AND is_nullable = 'NO' AND column_default IS NULL AND column_name::text <> '" + UserKey() +
        u"' ORDER BY ordinal_position";
    for (const std::u16string& line : QueryTexts(db_, required)) {
      const std::size_t blank = line.find(u' ');
      RequiredColumn column{line.substr(0, blank), u"''"};
      const std::u16string type = line.substr(blank + 1);
      if (column.name == Column(ReferencedField::kPassword)) {
        column.filler = u"'" + StoredDigest() + u"'";
      } else if (column.name == Column(ReferencedField::kRole)) {
        column.filler = u"1";
      } else if (type == u"boolean") {
        column.filler = u"false";
      } else if (type == u"numeric" || type == u"bigint" || type == u"integer" || type == u"smallint") {
        column.filler = u"0";
      }
      required_.push_back(std::move(column));
    }
    ASSERT_FALSE(required_.empty());
    // The system user as installed, which Empty puts back.
    Sql(u"CREATE TABLE IF NOT EXISTS installed_system_user AS SELECT * FROM " + Users() + u" WHERE " + UserKey() +
        u" = 0");
  }

  // The first column of every row `sql` answers, as text.
  static std::vector<std::u16string> QueryTexts(Database& db, const std::u16string& sql) {
    std::vector<std::u16string> texts;
    char16_t text[256] = {};
    SQLLEN indicator = 0;
    if (db.ExecDirect(nullptr, sql.c_str()) && db.BindCol(nullptr, 1, SQL_C_WCHAR, text, sizeof text, &indicator)) {
      while (db.Fetch(nullptr)) texts.emplace_back(indicator == SQL_NULL_DATA ? u"" : text);
    }
    EXPECT_TRUE(db.ResetStatement(nullptr, false));
    return texts;
  }

  // The installed state: the system user alone, as installed, no
  // additional roles, no message.
  void Empty() {
    Sql(u"DELETE FROM messages");
    if (context_.add_roles) Sql(u"DELETE FROM " + AdditionalRoles());
    Sql(u"DELETE FROM " + Users() + u" WHERE " + UserKey() + u" <> 0");
    Sql(u"DO $$ DECLARE columns text; BEGIN SELECT string_agg(format('%I = s.%I', column_name, column_name), ', ') "
        u"INTO columns FROM information_schema.columns WHERE table_schema = 'public' AND table_name = '" +
        Users() + u"'; EXECUTE format('UPDATE " + Users() + u" u SET %s FROM installed_system_user s WHERE u." +
        UserKey() + u" = 0', columns); END $$");
  }

  struct RequiredColumn {
    std::u16string name;
    std::u16string filler;  // SQL
  };

  const DefinitionContext* definitions_ = nullptr;
  UsersTableName users_;
  std::vector<RequiredColumn> required_;  // NOT NULL without a default, the key aside
  std::unique_ptr<UsersInstallation> variant_;
  bool spoiled_ = false;
};

}  // namespace vantorel::test_support

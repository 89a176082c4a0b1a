// The preparation pass on SQL Server through the scripted driver, with the
// canonical definitions and both databases missing: what each setting
// decides, and the message of each failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "canonical/canonical_folder.h"
#include "captured_log.h"
#include "database/server_database.h"
#include "definitions/definition_context.h"
#include "definitions/installation/preparation_host.h"
#include "fake_odbc_driver.h"
#include "foundation/text/utf.h"
#include "server_core/settings/settings_flags.h"
#include "support/canonical_variant.h"

namespace vantorel {
namespace {

using test_support::CapturedLog;
using test_support::FakeOdbcDriver;
using test_support::FakeResponse;
using test_support::FakeResultSet;

constexpr char16_t kMain[] = u"vantorel";
constexpr char16_t kArchive[] = u"vantorel_archive";
constexpr char16_t kKeyZeroCheck[] = u"SELECT Count(*) FROM dbo.rt_users WHERE pdk = 0";

constexpr uint32_t kMsgNotPrepared = 1000059;
constexpr uint32_t kMsgCreated = 1000070;
constexpr uint32_t kMsgDatabaseNotCreated = 1000071;
constexpr uint32_t kMsgSnapshotNotRead = 1000072;
constexpr uint32_t kMsgStatementFailed = 1000080;
constexpr uint32_t kMsgConnectionLost = 1000088;
constexpr uint32_t kMsgCoreDatabaseFailing = 1000090;
constexpr uint32_t kMsgInstallationFailed = 1000093;
constexpr uint32_t kMsgInstallationStarts = 1000094;
constexpr uint32_t kMsgBadIdentifier = 1000980;

// Two connections of the scripted driver, reaching no database yet.
class ScriptedHost final : public PreparationHost {
 public:
  explicit ScriptedHost(FakeOdbcDriver& driver)
      : api_(*driver.environment().api),
        main_(params_, kMain, nullptr, nullptr, 0, nullptr, 0, OdbcEnvironment{&api_, driver.environment().handle}),
        archive_(params_, kArchive, nullptr, nullptr, 0, nullptr, 0,
                 OdbcEnvironment{&api_, driver.environment().handle}) {
    main_.MarkNoDatabaseSelected();
    archive_.MarkNoDatabaseSelected();
  }

  PreparedDatabase MainDatabase() override { return {&main_, kMain, &params_, {}}; }
  PreparedDatabase ArchiveDatabase() override { return {&archive_, kArchive, &params_, {}}; }
  bool RoleLoginOf(uint16_t role, RoleLogin& login) override {
    login = {u"r0000" + NSquemot::ToUtf16(std::to_string(role)), u"Pw-1"};
    return true;
  }

  ServerDatabase& main() { return main_; }

 private:
  OdbcApi api_;
  DbConnectParams params_{0, u"mssql"};
  ServerDatabase main_;
  ServerDatabase archive_;
};

// asyncupdate is on by default: the cases that defer say so. The
// generators that reach the other database name it from the settings.
void Configure(ServerSettings& settings) {
  settings.SetFlag(flag::asyncupdate, false);
  settings.dbase = kMain;
  settings.archivedbase = kArchive;
}

class SchemaPreparationScripted : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(load_.Load()) << load_.log().entries.size();
    ASSERT_TRUE(context().ValidateDocumentTypes(load_.log()));
    Configure(load_.settings());
    ASSERT_TRUE(host_.main().IsConnected());
    Script();
    context().set_preparation_host(&host_);
    UserBootstrapHooks hooks;
    hooks.hash_passwords = [](NSquemot::GeneralLog&, Database&, Database&) { return true; };
    hooks.reload_key_counters = [](NSquemot::GeneralLog&, Database&) { return true; };
    hooks.load_users = [this](NSquemot::GeneralLog& /*log*/) {
      ++loads_;
      return true;
    };
    context().set_user_bootstrap_hooks(hooks);
    driver_.executed.clear();
  }

  // What the install asks of the server: the role logins' access to the
  // main database and the key-0 rows, which are there.
  void Script() {
    for (const char16_t* login : {u"r00001", u"r00002", u"r00003"}) {
      driver_.responses[u"EXEC sp_helplogins '" + std::u16string(login) + u"'"] =
          FakeResponse{.sets = {FakeResultSet{6, {}}, FakeResultSet{4, {{login, kMain, login, u"User"}}}}};
    }
    driver_.responses[kKeyZeroCheck] = FakeResponse{.rows = {u"1"}};
  }

  DefinitionContext& context() { return load_.context(); }
  bool Pending() { return (context().State() & kStateSchemaPending) != 0; }
  bool Ready() { return (context().State() & kStateReady) != 0; }

  // How many executed texts start with `prefix`.
  std::size_t Sent(std::u16string_view prefix) const {
    return std::count_if(driver_.executed.begin(), driver_.executed.end(),
                         [&](const std::u16string& text) { return text.starts_with(prefix); });
  }
  bool Installed() const { return Sent(u"CREATE TABLE") > 0; }
  bool Logged(uint32_t id) const { return !log_.Texts(id).empty(); }

  FakeOdbcDriver driver_;
  ScriptedHost host_{driver_};
  test_support::CanonicalLoad load_;
  CapturedLog log_;
  int loads_ = 0;
};

TEST_F(SchemaPreparationScripted, AFirstPassCreatesAndInstallsEverything) {
  // Both databases on one server: the zero sizes are filled once installed.
  load_.settings().SetFlag(flag::same_db_server, true);
  ASSERT_TRUE(context().PrepareDatabase(log_, true)) << log_.lines().size();
  EXPECT_EQ(log_.Texts(kMsgCreated), (std::vector<std::string>{"vantorel", "vantorel_archive"}));
  EXPECT_EQ(Sent(u"CREATE DATABASE"), 2u);
  // Every role login was missing and is created.
  EXPECT_EQ(Sent(u"SELECT CAST(1 AS Bit) FROM sys.server_principals WHERE name = N'r0000"), 3u);
  EXPECT_EQ(Sent(u"EXEC sp_addlogin 'r0000"), 3u);
  EXPECT_TRUE(Logged(kMsgInstallationStarts));
  EXPECT_TRUE(Installed());
  EXPECT_EQ(Sent(kKeyZeroCheck), 1u);
  // Once, with the text of its descriptor, after the key-0 check.
  EXPECT_EQ(Sent(u"{? = call prchngstsizesz}"), 1u);
  EXPECT_EQ(driver_.executed.back(), u"{? = call prdellogons}");  // the bootstrap ends by removing old logons
  EXPECT_EQ(loads_, 1);
  EXPECT_TRUE(Ready());
  EXPECT_FALSE(Pending());
  // Nothing of the check is kept.
  EXPECT_EQ(context().role_catalog().main_lists().statements.Size(), 0u);
}

TEST_F(SchemaPreparationScripted, AnExistingLoginIsNotCreatedAgain) {
  driver_.responses[u"SELECT CAST(1 AS Bit) FROM sys.server_principals WHERE name = N'r00002'"] =
      FakeResponse{.rows = {u"1"}};
  ASSERT_TRUE(context().PrepareDatabase(log_, true));
  EXPECT_EQ(Sent(u"EXEC sp_addlogin 'r00001'"), 1u);
  EXPECT_EQ(Sent(u"EXEC sp_addlogin 'r00002'"), 0u);
  EXPECT_EQ(Sent(u"EXEC sp_addlogin 'r00003'"), 1u);
}

// avoidautomaticupdate: nothing is installed, now or on any later pass.
TEST_F(SchemaPreparationScripted, AvoidedUpdatesStayPendingOnEveryPass) {
  load_.settings().SetFlag(flag::avoidautomaticupdate, true);
  ASSERT_TRUE(context().PrepareDatabase(log_, true));
  EXPECT_TRUE(Pending());
  EXPECT_FALSE(Ready());
  EXPECT_FALSE(Installed());
  EXPECT_FALSE(Logged(kMsgInstallationStarts));
  EXPECT_EQ(context().role_catalog().main_lists().statements.Size(), 0u);

  driver_.executed.clear();
  ASSERT_TRUE(context().PrepareDatabase(log_, false));
  EXPECT_TRUE(driver_.executed.empty());
  EXPECT_TRUE(Pending());
  EXPECT_FALSE(Ready());
  EXPECT_EQ(loads_, 0);
}

// asyncupdate: the first start keeps the script; the re-run installs it
// without creating, asking or generating again. Without the deferral the
// first pass installs.
TEST_F(SchemaPreparationScripted, AnAsynchronousUpdateInstallsTheKeptScriptOnTheRerun) {
  load_.settings().SetFlag(flag::asyncupdate, true);
  ASSERT_TRUE(context().PrepareDatabase(log_, true));
  EXPECT_TRUE(Pending());
  EXPECT_FALSE(Ready());
  EXPECT_FALSE(Installed());
  const std::size_t kept = context().role_catalog().main_lists().statements.Size();
  EXPECT_GT(kept, 0u);

  driver_.executed.clear();
  ASSERT_TRUE(context().PrepareDatabase(log_, false));
  EXPECT_TRUE(Installed());
  EXPECT_EQ(Sent(u"CREATE DATABASE"), 0u);
  EXPECT_EQ(Sent(u"SELECT CAST(1 AS Bit) FROM sys.server_principals"), 0u);
  EXPECT_TRUE(Logged(kMsgInstallationStarts));
  EXPECT_TRUE(Ready());
  // The completed installation leaves the bit as it was.
  EXPECT_TRUE(Pending());
}

TEST_F(SchemaPreparationScripted, AnAsynchronousUpdateWithoutDeferralInstallsAtOnce) {
  load_.settings().SetFlag(flag::asyncupdate, true);
  ASSERT_TRUE(context().PrepareDatabase(log_, false));
  EXPECT_TRUE(Installed());
  EXPECT_TRUE(Ready());
  EXPECT_FALSE(Pending());
}

// Each failure: its messages in order, false, and the context not ready.
TEST_F(SchemaPreparationScripted, EachFailureHasItsMessage) {
  struct Case {
    const char* name;
    std::function<void(FakeOdbcDriver&, ScriptedHost&)> provoke;
    std::vector<uint32_t> messages;  // in this order, after the statement's own report
  };
  const FakeResponse refused{.code = SQL_ERROR, .diagnostics = {{u"42000", 262, u"Permission denied"}}};
  const std::vector<Case> cases = {
      {"the main database cannot be created",
       [&](FakeOdbcDriver& driver, ScriptedHost&) {
         driver.responses[u"CREATE DATABASE vantorel COLLATE Czech_CI_AS"] = refused;
       },
       {kMsgStatementFailed, kMsgDatabaseNotCreated}},
      {"the archive cannot be switched to",
       [&](FakeOdbcDriver& driver, ScriptedHost&) { driver.responses[u"USE vantorel_archive"] = refused; },
       {kMsgCreated, kMsgStatementFailed, kMsgDatabaseNotCreated}},
      {"a role login cannot be asked for",
       [&](FakeOdbcDriver& driver, ScriptedHost&) {
         driver.responses[u"SELECT CAST(1 AS Bit) FROM sys.server_principals WHERE name = N'r00002'"] = refused;
       },
       {kMsgCreated, kMsgStatementFailed, kMsgCoreDatabaseFailing}},
      {"a role login cannot be created",
       [&](FakeOdbcDriver& driver, ScriptedHost&) { driver.responses[u"EXEC sp_addlogin 'r00003','Pw-1'"] = refused; },
       {kMsgCreated, kMsgStatementFailed, kMsgCoreDatabaseFailing}},
      {"a statement of the script fails",
       [&](FakeOdbcDriver& driver, ScriptedHost&) { driver.responses[kKeyZeroCheck] = refused; },
       {kMsgCreated, kMsgCreated, kMsgInstallationStarts, kMsgStatementFailed, kMsgInstallationFailed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOdbcDriver driver;
    ScriptedHost host(driver);
    driver.responses = driver_.responses;
    c.provoke(driver, host);
    test_support::CanonicalLoad load;
    ASSERT_TRUE(load.Load());
    ASSERT_TRUE(load.context().ValidateDocumentTypes(load.log()));
    Configure(load.settings());
    load.context().set_preparation_host(&host);
    CapturedLog log;
    EXPECT_FALSE(load.context().PrepareDatabase(log, true));
    std::vector<uint32_t> logged;
    for (const auto& line : log.lines()) logged.push_back(line.id);
    EXPECT_EQ(logged, c.messages);
    EXPECT_EQ(load.context().State() & (kStateReady | kStateSchemaPending), 0);
    if (c.messages.back() == kMsgCoreDatabaseFailing) {
      EXPECT_EQ(log.Texts(kMsgCoreDatabaseFailing), std::vector<std::string>{"Cannot create users"});
    }
  }
}

// A database the connection reaches is read; a read that fails names it.
TEST_F(SchemaPreparationScripted, AnUnreadableSnapshotNamesTheDatabase) {
  ASSERT_TRUE(host_.main().UseDatabase(&log_, nullptr, kMain));
  driver_.executed.clear();
  EXPECT_FALSE(context().PrepareDatabase(log_, true));
  EXPECT_EQ(log_.Texts(kMsgSnapshotNotRead), std::vector<std::string>{"vantorel"});
  EXPECT_EQ(Sent(u"CREATE DATABASE"), 0u);
}

// A statement still running when the time-out and cancel protocol ends,
// and a connection lost before the kept script runs.
TEST_F(SchemaPreparationScripted, AStuckStatementOrALostConnectionFailsTheInstallation) {
  driver_.async_mode = SQL_AM_STATEMENT;
  ASSERT_TRUE(host_.main().SetTimeout(&log_, 1));
  driver_.responses[kKeyZeroCheck] = FakeResponse{.still_executing_polls = 1000, .ignores_cancel = true};
  EXPECT_FALSE(context().PrepareDatabase(log_, true));
  EXPECT_EQ(log_.Texts(kMsgStatementFailed),
            (std::vector<std::string>{NSquemot::ToUtf8(kKeyZeroCheck), "Still Executing"}));
  EXPECT_TRUE(Logged(kMsgInstallationFailed));

  test_support::CanonicalLoad load;
  ASSERT_TRUE(load.Load());
  ASSERT_TRUE(load.context().ValidateDocumentTypes(load.log()));
  FakeOdbcDriver driver;
  ScriptedHost host(driver);
  driver.responses = driver_.responses;
  Configure(load.settings());
  load.context().set_preparation_host(&host);
  load.settings().SetFlag(flag::asyncupdate, true);
  CapturedLog log;
  ASSERT_TRUE(load.context().PrepareDatabase(log, true));
  host.main().Disconnect();
  EXPECT_FALSE(load.context().PrepareDatabase(log, false));
  EXPECT_TRUE(!log.Texts(kMsgConnectionLost).empty());
  EXPECT_TRUE(!log.Texts(kMsgInstallationFailed).empty());
}

// A users table whose name the identifier check refuses fails the
// generation before anything is installed.
TEST_F(SchemaPreparationScripted, ARefusedUsersTableNameFailsTheGeneration) {
  test_support::CanonicalVariant variant;
  variant.Edit({test_support::kMasterFile, "table=\"users\" basic", "table=\"us-ers\" basic"});
  ASSERT_TRUE(variant.LoadAndValidate());
  Configure(variant.settings());
  FakeOdbcDriver driver;
  ScriptedHost host(driver);
  variant.context().set_preparation_host(&host);
  CapturedLog log;
  EXPECT_FALSE(variant.context().PrepareDatabase(log, true));
  std::vector<uint32_t> logged;
  for (const auto& line : log.lines()) logged.push_back(line.id);
  ASSERT_GE(logged.size(), 2u);
  EXPECT_EQ(logged[logged.size() - 2], kMsgBadIdentifier);
  EXPECT_EQ(logged.back(), kMsgNotPrepared);
  EXPECT_EQ(std::count_if(driver.executed.begin(), driver.executed.end(),
                          [](const std::u16string& text) { return text.starts_with(u"CREATE TABLE"); }),
            0);
}

}  // namespace
}  // namespace vantorel

// The preparation pass on PostgreSQL with the canonical definitions: a
// first pass creates the archive database, the role logins and their group
// and installs everything; a pass over an up-to-date pair queues nothing;
// changes that may lose data wait for their settings; a failing statement
// leaves what ran, and the next pass completes it. Role logins are named
// after the test, so that tests running at the same time never meet.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "canonical/canonical_folder.h"
#include "database/schema/existing_schema.h"
#include "database/server_database.h"
#include "database/sync/role_account_lookup.h"
#include "definitions/definition_context.h"
#include "definitions/installation/login_group.h"
#include "definitions/installation/preparation_host.h"
#include "definitions/nodes/document_type.h"
#include "definitions/nodes/node_definition.h"
#include "definitions/rights/role_catalog.h"
#include "foundation/text/utf.h"
#include "installation/live_preparation_host.h"
#include "live_schema_steps.h"
#include "scratch_database.h"
#include "server_core/settings/settings_flags.h"
#include "support/canonical_variant.h"
#include "support/listed_users_hooks.h"

namespace vantorel {
namespace {

constexpr uint32_t kMsgSchemaNotPrepared = 1000059;
constexpr uint32_t kMsgDatabaseCreated = 1000070;
constexpr uint32_t kMsgColumnMayLoseLength = 1000077;
constexpr uint32_t kMsgColumnChangeNonStandard = 1000078;
constexpr uint32_t kMsgStatementError = 1000080;
constexpr uint32_t kMsgInstallFailed = 1000093;
constexpr uint32_t kMsgInstallStarts = 1000094;

// Every text queued for the main and archive tables of the check, the
// system tables' and the arrays'.
std::vector<std::u16string> TableTexts(DefinitionContext& context) {
  std::vector<std::u16string> texts;
  const auto add = [&](const SqlStatementList& list) {
    for (const std::u16string& text : list) texts.push_back(text);
  };
  add(context.role_catalog().main_lists().statements.tables);
  add(context.role_catalog().archive_lists().statements.tables);
  for (DocumentType* type : context.document_types()) {
    add(type->settings->schema_lists.history_table);
    for (auto& [id, node] : type->nodes_by_id) {
      add(node->settings->schema_lists.main_table);
      add(node->settings->schema_lists.archive_table);
    }
  }
  return texts;
}

// The log's lines, for failure messages.
std::string LogLines(const test_support::CapturedLog& log) {
  std::string text;
  for (const test_support::LoggedLine& line : log.lines()) text += std::to_string(line.id) + " " + line.text + "\n";
  return text;
}

class SchemaPreparationLive : public test_support::ScratchDatabase {
 protected:
  void SetUp() override {
    ScratchDatabase::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    archive_name_ = name_.substr(0, 57) + u"_arch";
    Run(admin_, (u"DROP DATABASE IF EXISTS " + archive_name_ + u" WITH (FORCE)").c_str());
    LivePreparationLogins() = {Scoped(u"r1"), Scoped(u"r2"), Scoped(u"r3")};
    group_ = InstanceLoginGroup(name_);
    DropRoles();
    InstallRoleAccountLookup(&LivePreparationLoginOf);
    main_ = std::make_unique<ServerDatabase>(scratch_params_, name_.c_str(), nullptr);
    archive_connection_ = std::make_unique<ServerDatabase>(scratch_params_, u"postgres", nullptr);
    ASSERT_TRUE(main_->IsConnected());
    ASSERT_TRUE(archive_connection_->IsConnected());
    archive_connection_->MarkNoDatabaseSelected();
    host_ = std::make_unique<LivePreparationHost>(*main_, name_, *archive_connection_, archive_name_, scratch_params_);
  }

  void TearDown() override {
    main_.reset();
    archive_connection_.reset();
    ScratchDatabase::TearDown();
    InstallRoleAccountLookup(nullptr);
    if (admin_.IsConnected()) DropRoles();
  }

  void DropRoles() {
    for (const std::u16string& role :
         {LivePreparationLogins()[0], LivePreparationLogins()[1], LivePreparationLogins()[2], group_}) {
      (void)admin_.ResetStatement(nullptr, false);
      (void)admin_.ExecDirect(nullptr, (u"DROP ROLE IF EXISTS " + role).c_str());  // best effort
    }
    (void)admin_.ResetStatement(nullptr, false);
  }

  // One start: the definitions of `load` prepared with the settings given.
  // A re-run start (no deferral), since asyncupdate is on by default.
  template <typename Load>
  bool Prepare(Load& load, test_support::CapturedLog& log, bool defer_allowed = false) {
    if (!load.Load() || !load.context().ValidateDocumentTypes(load.log())) return false;
    load.context().set_preparation_host(host_.get());
    load.context().set_user_bootstrap_hooks(
        test_support::ListedUsersHooks(load.context(), *host_->MainDatabase().connection));
    return load.context().PrepareDatabase(log, defer_allowed);
  }

  // The check of `context` against freshly read snapshots; answers whether
  // it queued anything, and keeps the lists.
  bool Generate(DefinitionContext& context) {
    ExistingSchema main;
    ExistingSchema archive;
    EXPECT_TRUE(test_support::ReadSnapshot(*main_, log_, main));
    EXPECT_TRUE(test_support::ReadSnapshot(*archive_connection_, log_, archive));
    context.set_login_group(group_);
    bool changed = false;
    EXPECT_TRUE(context.GenerateSchema(log_, main, archive, changed)) << log_.lines().size();
    return changed;
  }

  // A statement a failed pass left on the connection is reset first.
  long Query(Database& database, const std::u16string& query) {
    (void)database.ResetStatement(nullptr, false);
    return QueryInt(database, query.c_str());
  }
  long ColumnLength(const char16_t* table, const char16_t* column) {
    return Query(*main_,
                 u"SELECT character_maximum_length::integer FROM information_schema.columns WHERE "
                 u"table_name = '" +
                     std::u16string(table) + u"' AND column_name = '" + column + u"'");
  }

  // The column's type as "data type(length)" or "data type".
  std::string ColumnType(const char16_t* table, const char16_t* column) {
    (void)main_->ResetStatement(nullptr, false);
    const std::u16string query =
        u"SELECT data_type || coalesce('(' || character_maximum_length || ')', '') FROM "
        u"information_schema.columns WHERE table_name = '" +
        std::u16string(table) + u"' AND column_name = '" + column + u"'";
    char text[128] = {};
    SQLLEN indicator = 0;
    const bool ok = main_->ExecDirect(nullptr, query.c_str()) &&
                    main_->BindCol(nullptr, 1, SQL_C_CHAR, text, sizeof text, &indicator) && main_->Fetch(nullptr);
    EXPECT_TRUE(main_->ResetStatement(nullptr, false));
    return ok ? std::string(text) : std::string("(none)");
  }

  std::u16string group_;
  std::unique_ptr<ServerDatabase> main_;
  std::unique_ptr<ServerDatabase> archive_connection_;
  std::unique_ptr<LivePreparationHost> host_;
};

TEST_F(SchemaPreparationLive, AFirstPassInstallsEverythingAndASecondQueuesNothing) {
  // Against empty databases PostgreSQL gets no post-install call: the
  // zero-size rewrite it would make is part of the size routines there.
  {
    test_support::CanonicalLoad fresh;
    ASSERT_TRUE(fresh.Load());
    ASSERT_TRUE(fresh.context().ValidateDocumentTypes(fresh.log()));
    ExistingSchema main;
    ExistingSchema archive;
    ASSERT_TRUE(test_support::ReadSnapshot(*main_, log_, main));
    archive.dialect = main.dialect;
    fresh.context().set_login_group(group_);
    bool changed = false;
    ASSERT_TRUE(fresh.context().GenerateSchema(log_, main, archive, changed));
    EXPECT_TRUE(changed);
    EXPECT_TRUE(fresh.context().role_catalog().main_lists().post_install_calls.Empty());
    EXPECT_TRUE(fresh.context().role_catalog().archive_lists().post_install_calls.Empty());
  }
  test_support::CanonicalLoad first;
  test_support::CapturedLog log;
  ASSERT_TRUE(Prepare(first, log)) << LogLines(log);
  EXPECT_EQ(log.Texts(kMsgDatabaseCreated), std::vector<std::string>{NSquemot::ToUtf8(archive_name_)});
  EXPECT_EQ(log.Texts(kMsgInstallStarts).size(), 1u);
  EXPECT_NE(first.context().State() & kStateReady, 0);
  // The role logins exist, belong to the group and may connect.
  EXPECT_EQ(
      Query(admin_, u"SELECT count(*)::integer FROM pg_roles WHERE rolname = '" + group_ + u"' AND NOT rolcanlogin"),
      1);
  for (const std::u16string& login : LivePreparationLogins()) {
    EXPECT_EQ(Query(admin_, u"SELECT pg_has_role('" + login + u"', '" + group_ + u"', 'MEMBER')::integer"), 1);
    EXPECT_EQ(Query(admin_, u"SELECT has_database_privilege('" + login + u"', '" + name_ + u"', 'connect')::integer"),
              1);
  }
  // Tables, keys and routines of both databases.
  EXPECT_EQ(Query(*main_,
                  u"SELECT count(*)::integer FROM pg_tables WHERE tablename IN ('rt_users', 'tbllogons', "
                  u"'rt_customer', 'rt_invoice_items')"),
            4);
  EXPECT_EQ(Query(*archive_connection_,
                  u"SELECT count(*)::integer FROM pg_tables WHERE tablename IN "
                  u"('rt_customer', 'tblscanfile', 'ht_customer')"),
            3);
  EXPECT_GT(Query(*main_, u"SELECT count(*)::integer FROM pg_proc WHERE proname = 'prgetusers'"), 0);
  EXPECT_GT(Query(*main_, u"SELECT count(*)::integer FROM pg_views WHERE viewname LIKE 'customer%'"), 0);

  // A second start: nothing in any list, nothing installed.
  test_support::CanonicalLoad second;
  ASSERT_TRUE(second.Load());
  ASSERT_TRUE(second.context().ValidateDocumentTypes(second.log()));
  EXPECT_FALSE(Generate(second.context()));
  EXPECT_EQ(QueuedSchemaCount(second.context()), 0u);
  second.context().FreeSchemaLists();
  test_support::CapturedLog second_log;
  second.context().set_preparation_host(host_.get());
  second.context().set_user_bootstrap_hooks(
      test_support::ListedUsersHooks(second.context(), *host_->MainDatabase().connection));
  ASSERT_TRUE(second.context().PrepareDatabase(second_log, true));
  EXPECT_TRUE(second_log.Texts(kMsgInstallStarts).empty());
  EXPECT_TRUE(second_log.Texts(kMsgDatabaseCreated).empty());
  EXPECT_NE(second.context().State() & kStateReady, 0);
}

// A field added to a type: the next start queues only its column and what
// reads it, and the start after that nothing.
TEST_F(SchemaPreparationLive, AnAddedFieldIsAllTheNextStartInstalls) {
  test_support::CanonicalLoad first;
  test_support::CapturedLog log;
  ASSERT_TRUE(Prepare(first, log)) << LogLines(log);

  const auto added = [](test_support::CanonicalVariant& variant) -> test_support::CanonicalVariant& {
    return variant
        .Edit(test_support::InsertBefore(test_support::kMasterFile, "  <field xds-id=\"715\" name=\"xc_del\"",
                                         "  <field xds-id=\"723\" name=\"region\" x-source=\"/region\" "
                                         "d-type=\"varc(30)\" nullable=\"true\"/>\n"))
        .Edit(test_support::InsertBefore(test_support::kFirstRoleFile, "  <field xds-id=\"715\" name=\"xc_del\"/>",
                                         "  <field xds-id=\"723\" name=\"region\"/>\n"));
  };
  test_support::CanonicalVariant third;
  added(third);
  ASSERT_TRUE(third.LoadAndValidate());
  EXPECT_TRUE(Generate(third.context()));
  const std::vector<std::u16string> tables = TableTexts(third.context());
  ASSERT_FALSE(tables.empty());
  for (const std::u16string& text : tables) {
    EXPECT_EQ(text.find(u"CREATE TABLE"), std::u16string::npos) << NSquemot::ToUtf8(text);
    EXPECT_NE(text.find(u"region"), std::u16string::npos) << NSquemot::ToUtf8(text);
  }
  third.context().FreeSchemaLists();
  test_support::CapturedLog third_log;
  third.context().set_preparation_host(host_.get());
  third.context().set_user_bootstrap_hooks(
      test_support::ListedUsersHooks(third.context(), *host_->MainDatabase().connection));
  ASSERT_TRUE(third.context().PrepareDatabase(third_log, false)) << LogLines(third_log);
  EXPECT_EQ(third_log.Texts(kMsgInstallStarts).size(), 1u);
  EXPECT_EQ(ColumnLength(u"rt_customer", u"region"), 30);

  test_support::CanonicalVariant fourth;
  added(fourth);
  ASSERT_TRUE(fourth.LoadAndValidate());
  EXPECT_FALSE(Generate(fourth.context()));
  EXPECT_EQ(QueuedSchemaCount(fourth.context()), 0u);
}

// A shorter column may lose data, a column of another kind is a hazardous
// change. Without its setting each is refused with 1000059 and nothing of it
// reaches the database: allowlosts admits only the shorter column, while
// allowhazardeuschanges admits the other kind and, with it, what may lose
// data.
TEST_F(SchemaPreparationLive, ChangesThatMayLoseDataWaitForTheirSettings) {
  test_support::CanonicalLoad first;
  test_support::CapturedLog log;
  ASSERT_TRUE(Prepare(first, log)) << LogLines(log);
  const test_support::TextEdit shorter{test_support::kMasterFile,
                                       "name=\"company_no\" x-source=\"/company_no\" "
                                       "d-type=\"varc(20)\"",
                                       "name=\"company_no\" x-source=\"/company_no\" d-type=\"varc(10)\""};
  const test_support::TextEdit shorter_name{test_support::kMasterFile,
                                            "name=\"name\" x-source=\"/name\" d-type=\"varc(200)\" required=\"true\"",
                                            "name=\"name\" x-source=\"/name\" d-type=\"varc(100)\" required=\"true\""};
  const test_support::TextEdit other_kind{test_support::kMasterFile, "name=\"note\" x-source=\"/note\" d-type=\"text\"",
                                          "name=\"note\" x-source=\"/note\" d-type=\"datetime\""};
  struct Column {
    const char16_t* table;
    const char16_t* column;
    const char* installed;  // its type once the change is in
  };
  const Column company_no{u"rt_customer", u"company_no", "character varying(10)"};
  const Column name{u"rt_customer", u"name", "character varying(100)"};
  const Column note{u"rt_invoice", u"note", "timestamp without time zone"};
  struct Case {
    const char* name;
    std::vector<test_support::TextEdit> edits;
    std::vector<FlagBit> flags;
    std::vector<uint32_t> warnings;
    bool installed;
    std::vector<Column> changed;
  };
  const std::vector<Case> cases = {
      {"shorter, nothing allowed", {shorter}, {}, {kMsgColumnMayLoseLength}, false, {company_no}},
      {"another kind, nothing allowed", {other_kind}, {}, {kMsgColumnChangeNonStandard}, false, {note}},
      {"another kind with allowlosts", {other_kind}, {flag::allowlosts}, {kMsgColumnChangeNonStandard}, false, {note}},
      {"shorter with allowlosts", {shorter}, {flag::allowlosts}, {kMsgColumnMayLoseLength}, true, {company_no}},
      {"another kind and shorter with allowhazardeuschanges",
       {shorter, shorter_name, other_kind},
       {flag::allowhazardeuschanges},
       {kMsgColumnChangeNonStandard, kMsgColumnMayLoseLength},
       true,
       {note, name}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::CanonicalVariant variant;
    variant.Edits(c.edits);
    for (FlagBit bit : c.flags) variant.settings().SetFlag(bit, true);
    test_support::CapturedLog pass_log;
    std::vector<std::string> before;
    for (const Column& column : c.changed) before.push_back(ColumnType(column.table, column.column));
    EXPECT_EQ(Prepare(variant, pass_log), c.installed) << LogLines(pass_log);
    for (uint32_t warning : c.warnings) EXPECT_FALSE(pass_log.Texts(warning).empty()) << warning;
    for (std::size_t i = 0; i < c.changed.size(); ++i) {
      const Column& column = c.changed[i];
      EXPECT_EQ(ColumnType(column.table, column.column), c.installed ? column.installed : before[i])
          << NSquemot::ToUtf8(column.column);
    }
    if (c.installed) {
      EXPECT_EQ(pass_log.Texts(kMsgInstallStarts).size(), 1u);
      EXPECT_NE(variant.context().State() & kStateReady, 0);
    } else {
      EXPECT_EQ(pass_log.lines().back().id, kMsgSchemaNotPrepared);
      EXPECT_TRUE(pass_log.Texts(kMsgInstallStarts).empty());
      EXPECT_EQ(QueuedSchemaCount(variant.context()), 0u);
    }
  }
}

// An object in the way of a key of phase 6 (the unique key of the
// customers' company number): the statement's report, then 1000093; the
// tables and primary keys made before stay, and once the object is gone the
// next start queues no table again and completes.
TEST_F(SchemaPreparationLive, AFailedStatementLeavesWhatRanAndTheNextStartCompletes) {
  Run(*main_, u"CREATE SEQUENCE uq_rt_customer_company_no");
  test_support::CanonicalLoad first;
  test_support::CapturedLog log;
  EXPECT_FALSE(Prepare(first, log));
  const std::vector<std::string> errors = log.Texts(kMsgStatementError);
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors.front().find("ADD CONSTRAINT uq_rt_customer_company_no"), std::string::npos) << errors.front();
  EXPECT_EQ(log.lines().back().id, kMsgInstallFailed);
  EXPECT_EQ(first.context().State() & kStateReady, 0);
  EXPECT_EQ(Query(*main_, u"SELECT count(*)::integer FROM pg_tables WHERE tablename IN ('tbllogons', 'rt_customer')"),
            2);
  EXPECT_EQ(Query(*main_, u"SELECT count(*)::integer FROM pg_constraint WHERE conname = 'pk_rt_customer_pdk'"), 1);

  Run(*main_, u"DROP SEQUENCE uq_rt_customer_company_no");
  test_support::CanonicalLoad second;
  ASSERT_TRUE(second.Load());
  ASSERT_TRUE(second.context().ValidateDocumentTypes(second.log()));
  EXPECT_TRUE(Generate(second.context()));
  for (const std::u16string& text : TableTexts(second.context())) {
    EXPECT_EQ(text.find(u"CREATE TABLE"), std::u16string::npos) << NSquemot::ToUtf8(text);
  }
  second.context().FreeSchemaLists();
  test_support::CapturedLog second_log;
  second.context().set_preparation_host(host_.get());
  second.context().set_user_bootstrap_hooks(
      test_support::ListedUsersHooks(second.context(), *host_->MainDatabase().connection));
  ASSERT_TRUE(second.context().PrepareDatabase(second_log, false)) << LogLines(second_log);
  EXPECT_NE(second.context().State() & kStateReady, 0);

  test_support::CanonicalLoad third;
  ASSERT_TRUE(third.Load());
  ASSERT_TRUE(third.context().ValidateDocumentTypes(third.log()));
  EXPECT_FALSE(Generate(third.context()));
}

}  // namespace
}  // namespace vantorel

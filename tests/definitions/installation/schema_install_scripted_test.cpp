// The installer on SQL Server through the scripted driver: the order of its
// steps and phases over two types, the role logins' access to the main
// database, the key-0 check and the post-install calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/server_database.h"
#include "definitions/definition_context.h"
#include "definitions/installation/preparation_host.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/rights/role_catalog.h"
#include "foundation/text/utf.h"
#include "scripted_database_test.h"
#include "support/model_builder.h"

namespace vantorel {
namespace {

using test_support::FakeResponse;
using test_support::FakeResultSet;
using test_support::ModelBuilder;
using test_support::TestContext;

// The main database's name and the role logins; no connection is needed by
// the installer.
class ListedHost final : public PreparationHost {
 public:
  PreparedDatabase MainDatabase() override { return {nullptr, u"vantorel", nullptr, {}}; }
  PreparedDatabase ArchiveDatabase() override { return {nullptr, u"vantorel_archive", nullptr, {}}; }
  bool RoleLoginOf(uint16_t role, RoleLogin& login) override {
    login = {u"r0000" + NSquemot::ToUtf16(std::to_string(role)), u"Pw-1"};
    return true;
  }
};

// sp_helplogins answering that the login may use the main database.
FakeResponse HelpLogins(const std::u16string& login) {
  return FakeResponse{.sets = {FakeResultSet{6, {{login, u"0x01", u"master", u"us_english", u"yes", u"no"}}},
                               FakeResultSet{4, {{login, u"vantorel", login, u"User"}}}}};
}

class SchemaInstallScripted : public test_support::ScriptedDatabaseTest {
 protected:
  void SetUp() override {
    ScriptedDatabaseTest::SetUp();
    ASSERT_TRUE(archive_.Connect(params_, u"vantorel_archive"));
    driver_.executed.clear();
    context().set_preparation_host(&host_);
    for (const char16_t* login : {u"r00001", u"r00002"}) {
      driver_.responses[u"EXEC sp_helplogins '" + std::u16string(login) + u"'"] = HelpLogins(login);
    }
    driver_.responses[kKeyZeroCheck] = FakeResponse{.rows = {u"1"}};
  }

  DefinitionContext& context() { return test_.context(); }

  // Two types, each with a root array, the first with a child array; the
  // users area is the second type's root.
  void BuildTypes() {
    ModelBuilder alpha(test_, u"alpha");
    alpha_root_ = &alpha.Root(1, u"rt_alpha");
    alpha_lines_ = &alpha.Array(*alpha_root_, 2, u"rt_alpha_lines");
    alpha_type_ = &alpha.Register();
    ModelBuilder beta(test_, u"beta");
    beta_root_ = &beta.Root(3, u"rt_beta");
    beta_type_ = &beta.Register();
    context().references().Array(ReferencedArray::kUsersArea) = beta_root_;
  }

  // Appends `label` to `list` and answers it, narrow.
  static std::string Mark(SqlStatementList& list, const std::string& label) {
    list.Append(NSquemot::ToUtf16(label));
    return label;
  }

  std::vector<std::string> Executed() const {
    std::vector<std::string> texts;
    for (const std::u16string& text : driver_.executed) texts.push_back(NSquemot::ToUtf8(text));
    return texts;
  }

  static constexpr char16_t kKeyZeroCheck[] = u"SELECT Count(*) FROM dbo.rt_beta WHERE pdk = 0";

  TestContext test_{2};
  ListedHost host_;
  Database archive_{OdbcEnvironment{&api_, driver_.environment().handle}};
  ArrayDefinition* alpha_root_ = nullptr;
  ArrayDefinition* alpha_lines_ = nullptr;
  ArrayDefinition* beta_root_ = nullptr;
  DocumentType* alpha_type_ = nullptr;
  DocumentType* beta_type_ = nullptr;
};

TEST_F(SchemaInstallScripted, StepsAndPhasesRunInTheirFixedOrder) {
  BuildTypes();
  MainSchemaLists& m = context().role_catalog().main_lists();
  ArchiveSchemaLists& a = context().role_catalog().archive_lists();
  // What each phase holds of a type and of a node, in the order the phase
  // runs them (the type's lists first, then the nodes' from the root down).
  using T = DocumentSchemaLists;
  using N = NodeSchemaLists;
  const std::vector<std::vector<SqlStatementList T::*>> type_phases = {{},
                                                                       {&T::history_drops},
                                                                       {},
                                                                       {&T::history_column_changes},
                                                                       {&T::history_table},
                                                                       {},
                                                                       {&T::history_keys},
                                                                       {&T::history_indexes},
                                                                       {},
                                                                       {},
                                                                       {&T::main_procedures, &T::archive_procedures}};
  const std::vector<std::vector<SqlStatementList N::*>> node_phases = {
      {},
      {&N::main_constraint_drops, &N::main_index_drops, &N::archive_index_drops},
      {&N::main_renames, &N::archive_renames},
      {&N::main_column_changes, &N::archive_column_changes},
      {&N::main_table, &N::archive_table},
      {&N::main_late_constraints},
      {&N::main_keys, &N::archive_keys},
      {&N::main_indexes, &N::archive_indexes},
      {},
      {&N::views},
      {&N::main_procedures, &N::archive_procedures}};
  std::vector<std::string> expected = {"EXEC sp_helplogins 'r00001'", "EXEC sp_helplogins 'r00002'"};
  const auto list = [&](SqlStatementList& target, const std::string& label) {
    expected.push_back(Mark(target, label));
  };
  const auto phase = [&](int number) {
    const std::vector<std::pair<DocumentType*, std::vector<ArrayDefinition*>>> types = {
        {alpha_type_, {alpha_root_, alpha_lines_}}, {beta_type_, {beta_root_}}};
    for (const auto& [type, nodes] : types) {
      int slot = 0;
      for (auto member : type_phases[number]) {
        list(type->settings->schema_lists.*member,
             NSquemot::ToUtf8(type->name()) + " phase " + std::to_string(number) + " #" + std::to_string(++slot));
      }
      for (ArrayDefinition* node : nodes) {
        slot = 0;
        for (auto member : node_phases[number]) {
          list(node->settings->schema_lists.*member, NSquemot::ToUtf8(node->TableName()) + " phase " +
                                                         std::to_string(number) + " #" + std::to_string(++slot));
        }
      }
    }
  };
  list(m.statements.drops, "main drops");
  list(a.statements.drops, "archive drops");
  phase(1);
  phase(2);
  list(m.statements.column_changes, "main column changes");
  list(a.statements.column_changes, "archive column changes");
  list(m.statements.tables, "main tables");
  list(a.statements.tables, "archive tables");
  for (int number : {4, 3, 5, 6}) phase(number);
  list(m.statements.keys, "main keys");
  list(a.statements.keys, "archive keys");
  list(m.statements.indexes, "main indexes");
  list(a.statements.indexes, "archive indexes");
  phase(7);
  list(m.functions, "main functions");
  list(m.statements.routines, "main procedures");
  list(a.statements.routines, "archive procedures");
  list(m.views, "main views");
  list(a.views, "archive views");
  phase(9);
  phase(10);
  expected.push_back(NSquemot::ToUtf8(kKeyZeroCheck));

  ASSERT_TRUE(context().InstallSchema(log_, db_, archive_)) << log_.lines().size();
  EXPECT_EQ(Executed(), expected);
  EXPECT_TRUE(log_.lines().empty());
}

// Step 1: a role login without access to the main database is granted it;
// one whose access cannot be read ends the installation before anything of
// the script runs.
TEST_F(SchemaInstallScripted, RoleLoginsAreGrantedTheMainDatabase) {
  BuildTypes();
  Mark(context().role_catalog().main_lists().statements.tables, "main tables");
  driver_.responses[u"EXEC sp_helplogins 'r00002'"] =
      FakeResponse{.sets = {FakeResultSet{6, {}}, FakeResultSet{4, {{u"r00002", u"other", u"r00002", u"User"}}}}};
  ASSERT_TRUE(context().InstallSchema(log_, db_, archive_));
  EXPECT_EQ(Executed(), (std::vector<std::string>{"EXEC sp_helplogins 'r00001'", "EXEC sp_helplogins 'r00002'",
                                                  "EXEC sp_grantdbaccess 'r00002'", "main tables",
                                                  NSquemot::ToUtf8(kKeyZeroCheck)}));

  driver_.executed.clear();
  driver_.responses[u"EXEC sp_helplogins 'r00002'"] = FakeResponse{.sets = {FakeResultSet{6, {}}}};
  Mark(context().role_catalog().main_lists().statements.tables, "main tables");
  EXPECT_FALSE(context().InstallSchema(log_, db_, archive_));
  EXPECT_EQ(Executed(), (std::vector<std::string>{"EXEC sp_helplogins 'r00001'", "EXEC sp_helplogins 'r00002'"}));
}

// Step 11 asks by the users area's key: psk for a child array, pdk for a
// root; a failing check ends the installation.
TEST_F(SchemaInstallScripted, TheKeyZeroCheckAsksByTheUsersAreasKey) {
  BuildTypes();
  struct Case {
    ArrayDefinition* area;
    std::u16string check;
    bool fails;
  };
  const std::vector<Case> cases = {
      {beta_root_, u"SELECT Count(*) FROM dbo.rt_beta WHERE pdk = 0", false},
      {alpha_lines_, u"SELECT Count(*) FROM dbo.rt_alpha_lines WHERE psk = 0", false},
      {alpha_lines_, u"SELECT Count(*) FROM dbo.rt_alpha_lines WHERE psk = 0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(NSquemot::ToUtf8(c.check));
    driver_.executed.clear();
    driver_.responses[c.check] =
        c.fails ? FakeResponse{.code = SQL_ERROR, .diagnostics = {{u"42S02", 208, u"Invalid object name"}}}
                : FakeResponse{.rows = {u"1"}};  // seeded already: the check is the last statement
    context().references().Array(ReferencedArray::kUsersArea) = c.area;
    EXPECT_EQ(context().InstallSchema(log_, db_, archive_), !c.fails);
    EXPECT_EQ(Executed().back(), NSquemot::ToUtf8(c.check));
  }
}

// Step 12 calls each procedure once with its descriptor's text; a status
// other than 0 fails the installation.
TEST_F(SchemaInstallScripted, PostInstallCallsMustAnswerZero) {
  BuildTypes();
  for (const int64_t status : {0, 5}) {
    SCOPED_TRACE(status);
    driver_.executed.clear();
    driver_.responses[u"{? = call prchngstsizesz}"] = FakeResponse{.outputs = {{status}}};
    context().role_catalog().main_lists().post_install_calls.Append(u"prchngstsizesz");
    EXPECT_EQ(context().InstallSchema(log_, db_, archive_), status == 0);
    EXPECT_EQ(Executed().back(), "{? = call prchngstsizesz}");
    context().role_catalog().Clear();
  }
}

}  // namespace
}  // namespace vantorel

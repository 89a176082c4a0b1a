// The system procedures installed on SQL Server through the scripted driver:
// what the server receives for a fresh database, and for one that already
// holds every procedure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/sync/schema_statement_lists.h"
#include "scripted_database_test.h"
#include "system_procedure_fixture.h"

namespace vantorel {
namespace {

using test_support::CreatedName;
using test_support::SystemProcedureModel;
using test_support::U8;

class SqlServerProcedureInstall : public test_support::ScriptedDatabaseTest {};

TEST_F(SqlServerProcedureInstall, FreshDatabaseGrantsTheLogonProceduresOnceAndASecondPassSendsNothing) {
  SystemProcedureModel model;
  ASSERT_TRUE(model.Generate(kDialectSqlServer));
  ASSERT_TRUE(RunSchemaStatements(db_, &log_, model.catalog().main_lists().statements));
  // What the server was sent, each GRANT named with the CREATE before it.
  std::vector<std::string> grants;
  std::vector<std::u16string> created;
  for (std::size_t i = 0; i < driver_.executed.size(); ++i) {
    const std::u16string& text = driver_.executed[i];
    if (!CreatedName(text).empty()) created.push_back(text);
    if (text.rfind(u"GRANT", 0) == 0 && i > 0)
      grants.push_back(U8(CreatedName(driver_.executed[i - 1])) + " " + U8(text));
  }
  const std::vector<std::string> expected = {"praddlogon GRANT EXECUTE ON praddlogon TO public",
                                             "prdellogon GRANT EXECUTE ON prdellogon TO public",
                                             "prdellogonex GRANT EXECUTE ON prdellogonex TO public"};
  EXPECT_EQ(grants, expected);
  ASSERT_FALSE(created.empty());

  // The database now holds what was created: nothing is sent again.
  ExistingSchemaFill fill;
  for (const std::u16string& text : created) fill.AddProcedure(CreatedName(text), text);
  ExistingSchema main;
  ExistingSchema archive;
  ASSERT_TRUE(fill.Fill(main, kDialectSqlServer));
  SystemProcedureModel::Empty(archive, kDialectSqlServer);
  driver_.executed.clear();
  (void)model.Generate(main, archive);
  ASSERT_TRUE(RunSchemaStatements(db_, &log_, model.catalog().main_lists().statements));
  EXPECT_TRUE(driver_.executed.empty()) << U8(driver_.executed.empty() ? u"" : driver_.executed.front());
}

}  // namespace
}  // namespace vantorel

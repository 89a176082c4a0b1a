// prgetvirts: written only while virtuals_in_db is on and the definitions
// hold rt_xishd with the fields it reads; on the live server it lists the
// active virtual directories longest mapping first.
#include "definitions/system_procedures/virtual_directory_procedures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/schema/existing_schema_fill.h"
#include "definitions/nodes/document_type.h"
#include "server_core/settings/server_settings.h"
#include "system_procedure_live_fixture.h"

namespace vantorel {
namespace {

using test_support::CallResult;
using test_support::CreatedName;
using test_support::RowSet;
using test_support::SystemProcedureModel;
using test_support::Texts;

// The same list makes the fields of the type and the columns of the live table, so the two can't
// drift apart.
constexpr const char16_t* kFields[] = {u"gnrl_itmtp",     u"sstprp_type",  u"sstprp_mppt",   u"sstprp_path",
                                       u"sstprp_usrmp",   u"sstprp_svfl",  u"sstprp_anznus", u"sstprp_rfrid",
                                       u"sstprp_ath",     u"sstprp_hmpg",  u"sstprp_dwnld",  u"sstprp_ldfl",
                                       u"sstprp_rmafnds", u"sstprp_ntrcr", u"sstprp_ntdrc"};

// A type "x_site" whose root table rt_xishd (entered into the type by name
// as it is made) holds every field of kFields
// but `left_out`.
void AddSiteType(test_support::TestContext& test, std::u16string_view left_out = u"") {
  test_support::ModelBuilder site(test, u"x_site");
  ArrayDefinition& root = site.Root(40, u"rt_xishd");
  uint32_t id = 400;
  for (const char16_t* name : kFields) {
    // The id is counted up only for fields that are added, so leaving one out makes no gap in the
    // ids.
    if (name == left_out) continue;
    DataFieldDefinition& field = site.Field(root, id++, name);
    field.data_type = data_type::kVarc;
    field.length = 260;
  }
  // If the setting were off, the cases that expect no prgetvirts would pass for the wrong reason.
  EXPECT_TRUE(test.settings().Flag(flag::virtuals_in_db));  // on by default
  site.Register();
}

// Keeps the order in which the procedures were generated, which the test of the neighbours below
// relies on. EXPECT is used because ASSERT can't stand in a function that returns a value.
std::vector<std::string> ProcedureNames(SystemProcedureModel& model, uint8_t dialect) {
  EXPECT_TRUE(model.Generate(dialect));
  return test_support::CreatedNames(model.MainProcedures());
}

bool Has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(VirtualDirectoryProcedures, WrittenOnlyWithTheSettingAndTheTable) {
  for (uint8_t dialect : {kDialectSqlServer, kDialectPostgreSql}) {
    SystemProcedureModel without_table;
    EXPECT_FALSE(Has(ProcedureNames(without_table, dialect), "prgetvirts"));

    // The table is there and only the last field of kFields is missing, which is enough to leave
    // the procedure out.
    SystemProcedureModel missing_field;
    AddSiteType(missing_field.test(), u"sstprp_ntdrc");
    EXPECT_FALSE(Has(ProcedureNames(missing_field, dialect), "prgetvirts"));

    SystemProcedureModel model;
    AddSiteType(model.test());
    const std::vector<std::string> names = ProcedureNames(model, dialect);
    // Between the web authentication and the mail synchronisation.
    const auto at = std::find(names.begin(), names.end(), "prgetvirts");
    // Has to stop the test on failure, since the next lines read the names on both sides of the
    // one found.
    ASSERT_NE(at, names.end()) << int(dialect);
    EXPECT_EQ(*(at - 1), "prgetwebid");
    EXPECT_EQ(*(at + 1), "prgetprofiles");

    // Switched off, an existing prgetvirts is neither rewritten nor dropped.
    ExistingSchema main;
    ExistingSchema archive;
    ExistingSchemaFill fill;
    for (const std::u16string& text : model.MainProcedures()) {
      if (!CreatedName(text).empty()) fill.AddProcedure(CreatedName(text), text);
    }
    ASSERT_TRUE(fill.Fill(main, dialect));
    ASSERT_TRUE(ExistingSchemaFill().Fill(archive, dialect));
    // The installed texts are the model's own, so the setting is the only difference between them
    // and the next generation. Both lists must then be empty as a whole, not just free of
    // prgetvirts.
    model.settings().SetFlag(flag::virtuals_in_db, false);
    (void)model.Generate(main, archive);
    EXPECT_TRUE(model.MainProcedures().empty()) << int(dialect);
    EXPECT_TRUE(model.MainDrops().empty()) << int(dialect);
  }
}

TEST(VirtualDirectoryProcedures, TextsMatchTheirGoldenFiles) {
  // The default model lacks rt_xishd and so never writes prgetvirts; the golden test over all
  // procedures can't cover it, and it needs this test with the type added.
  for (uint8_t dialect : {kDialectSqlServer, kDialectPostgreSql}) {
    SystemProcedureModel model;
    AddSiteType(model.test());
    ASSERT_TRUE(model.Generate(dialect));
    const std::u16string text = test_support::CreateText(model.MainProcedures(), u"prgetvirts");
    ASSERT_FALSE(text.empty());
    test_support::ExpectGolden(std::string(test_support::DialectDirectory(dialect)) + "/prgetvirts.sql", text);
  }
}

class LiveVirtualDirectories : public test_support::LiveSystemProcedures {};

TEST_F(LiveVirtualDirectories, ActiveDirectoriesComeLongestMappingFirst) {
  Build();
  std::u16string columns = u"pdk bigint PRIMARY KEY, xc_del boolean, xc_arch boolean";
  for (const char16_t* name : kFields) columns += u", " + std::u16string(name) + u" character varying(260)";
  // Made by hand, as Pass creates only the system tables and the procedures.
  Run(db_, (u"CREATE TABLE rt_xishd (" + columns + u")").c_str());
  AddSiteType(model_->test());
  // Build has already run a pass without the type, so this one has just the new procedure to
  // queue, and the one after it finds nothing left to do.
  EXPECT_TRUE(Pass());
  EXPECT_FALSE(Pass());
  // Rows 3, 4 and 5 are deleted, archived and of another type. Their mappings are longer than the
  // others, so they would head the list if they were not filtered out. Row 2 is kept: its NULL
  // flags count as active and its capital V as v.
  Run(db_,
      u"INSERT INTO rt_xishd (pdk, xc_del, xc_arch, gnrl_itmtp, sstprp_mppt, sstprp_path) VALUES "
      u"(1, false, false, 'v', '/docs', '/srv/a'), (2, NULL, NULL, 'V', '/docs/archive ', '/srv/b'), "
      u"(3, true, false, 'v', '/docs/deleted/x', '/srv/c'), (4, false, true, 'v', '/docs/archived/x', '/srv/d'), "
      u"(5, false, false, 'f', '/docs/folder/x', '/srv/e'), (6, false, false, 'v', '/', '/srv/f')");
  const CallResult result = CallMain(VirtualDirectoriesRoutine(), {});
  ASSERT_TRUE(result.ok) << test_support::Joined(log_);
  ASSERT_EQ(result.sets.size(), 1U);
  std::vector<std::string> listed;
  for (const auto& row : result.sets[0]) {
    ASSERT_EQ(row.size(), 15U);
    listed.push_back(row[2].value_or("NULL") + " " + row[14].value_or("NULL"));
  }
  // The last column is the mapping's length without trailing blanks: "/docs/archive " has 14
  // characters and gives 13, "/docs" gives 5 and "/" gives 1.
  EXPECT_EQ(listed, (std::vector<std::string>{"/srv/b 13", "/srv/a 5", "/srv/f 1"}));
}

}  // namespace
}  // namespace vantorel

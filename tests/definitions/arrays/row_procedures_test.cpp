// The row procedures of a root and a nested array as queued for each
// dialect, T-SQL and PostgreSQL golden texts side by side with the call
// texts of their descriptors: the plain declarations, `unicodedb`,
// `usesmalldatetime`, a node role 1 lacks (drops only) and a node without
// procedure columns. Also the column names a PostgreSQL twin cannot carry.
#include "definitions/arrays/row_procedures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "array_model.h"
#include "database/odbc/db_connect_params.h"
#include "database/schema/existing_schema.h"
#include "database/schema/existing_schema_fill.h"
#include "foundation/text/utf.h"
#include "read_file.h"
#include "server_core/settings/server_settings.h"

namespace vantorel {
namespace {

using test_support::ArrayModel;

// Runs GenerateArrayRowProcedures on a model with a root and a nested array and checks the
// statements it queues in each array's schema lists. Snapshots of the main and archive databases
// tell the generator which routines already exist, and they are filled for one dialect at a time.
// The golden test joins the queued texts of both dialects into one file per case, while the other
// two tests check a forced rebuild and refused column names directly.
std::string RowU8(std::u16string_view text) { return NSquemot::ToUtf8(std::u16string(text)); }

// Compares `text` with golden/row_procedures/<name>.txt, or writes it there
// when VANTOREL_UPDATE_GOLDEN=1.
void ExpectRowGolden(const std::string& name, const std::string& text) {
  const std::filesystem::path path =
      std::filesystem::path(VANTOREL_SOURCE_DIR) / "tests/definitions/arrays/golden/row_procedures" / (name + ".txt");
  const char* update = std::getenv("VANTOREL_UPDATE_GOLDEN");
  // In update mode the file is written and nothing is compared, so such a run passes whatever the
  // texts are.
  if (update != nullptr && std::string_view(update) == "1") {
    std::filesystem::create_directories(path.parent_path());
    // Binary mode keeps each "\n" as one byte on Windows too, so the golden files are the same on
    // every platform.
    std::ofstream(path, std::ios::binary) << text;
    return;
  }
  // A failed ASSERT leaves only this helper, not the calling test, which goes on with its next
  // case.
  ASSERT_TRUE(std::filesystem::exists(path)) << path << " is missing: run with VANTOREL_UPDATE_GOLDEN=1";
  EXPECT_EQ(test_support::ReadFile(path), text) << "golden text " << name;
}

struct RowCase {
  const char* name;
  bool unicodedb = false;
  bool usesmalldatetime = false;
  bool node_in_first_role = true;
  bool columns_in_first_role = true;
};

const std::vector<RowCase>& RowCases() {
  // The flags are positional, in the order of the RowCase fields. The fourth case takes the node
  // out of role 1 but leaves its columns in; the fifth does the reverse.
  static const std::vector<RowCase> cases = {
      {"plain"},
      {"unicodedb", true},
      {"usesmalldatetime", false, true},
      {"node_absent_from_role_1", false, false, false, true},
      {"no_procedure_columns", false, false, true, false},
  };
  return cases;
}

// A snapshot holding every row routine of both arrays, so that drops show.
void FillStoredRoutines(ExistingSchema& snapshot, uint8_t dialect) {
  ExistingSchemaFill fill;
  for (const std::u16string stem : {u"orders", u"orders_items"}) {
    // In PostgreSQL the read is a function, because it returns a table, while the save and insert
    // are procedures. For SQL Server all three are procedures. The bodies are mere stubs.
    if (dialect == kDialectPostgreSql) {
      fill.AddFunction(u"pr_" + stem, u"CREATE OR REPLACE FUNCTION public.pr_" + stem +
                                          u"(key bigint)\n RETURNS TABLE(pdk bigint)\n LANGUAGE plpgsql\nAS "
                                          u"$function$BEGIN END$function$\n");
      for (const std::u16string prefix : {u"ps_", u"pn_"}) {
        const std::u16string name = prefix + stem;
        std::u16string text = u"CREATE OR REPLACE PROCEDURE public.";
        text.append(name).append(
            u"(INOUT return_status integer, IN pdk bigint)\n LANGUAGE plpgsql\nAS $procedure$BEGIN END$procedure$\n");
        fill.AddProcedure(name, text);
      }
    } else {
      for (const std::u16string prefix : {u"pr_", u"ps_", u"pn_"}) {
        const std::u16string name = prefix + stem;
        std::u16string text = u"CREATE PROCEDURE ";
        text.append(name).append(u"\nAS\nRETURN 0");
        fill.AddProcedure(name, text);
      }
    }
  }
  // The ASSERT is why this helper returns void; on failure it ends the helper, and the caller
  // carries on.
  ASSERT_TRUE(fill.Fill(snapshot, dialect));
}

// Each statement is closed by a "--" line, so the golden file shows where one ends and the next
// begins. An empty list leaves just the heading, which makes "nothing queued" visible.
std::string Dump(const std::string& heading, const SqlStatementList& list) {
  std::string out = "-- ";
  out.append(heading).append("\n");
  for (const std::u16string& text : list) out += RowU8(text) + "\n--\n";
  return out;
}

std::string CallTexts(const RoutineDescriptor& routine) {
  return RowU8(routine.name) + ": " + RowU8(routine.SqlServerCallText()) + " | " + RowU8(routine.PostgresCallText()) +
         "\n";
}

TEST(ArrayRowProcedures, GoldenTextsOfBothDialects) {
  for (const RowCase& c : RowCases()) {
    SCOPED_TRACE(c.name);
    std::string golden;
    for (const uint8_t dialect : {kDialectSqlServer, kDialectPostgreSql}) {
      // A fresh model for each dialect keeps the schema lists of the first pass out of the second.
      ArrayModel model;
      model.test.settings().SetFlag(flag::unicodedb, c.unicodedb);
      model.test.settings().SetFlag(flag::usesmalldatetime, c.usesmalldatetime);
      for (ArrayDefinition* array : {model.root, model.items}) {
        // Index 0 of the presence list belongs to role 1.
        array->settings->current_presence[0] = c.node_in_first_role ? 1 : 0;
        for (auto& [field_id, field] : array->fields) {
          field->settings->current_presence[0] = c.columns_in_first_role ? 1 : 0;
        }
      }
      // The title stays out of role 1's definition: the archive still reads it.
      if (c.columns_in_first_role) model.title->settings->current_presence[0] = 0;
      ExistingSchema main_snapshot;
      ExistingSchema archive_snapshot;
      // Drops can only show when there is something to drop, so both cases that take the node or
      // its columns away start from stored routines. The others start from empty snapshots and
      // show plain creation.
      const bool stored = !c.node_in_first_role || !c.columns_in_first_role;
      if (stored) {
        FillStoredRoutines(main_snapshot, dialect);
        FillStoredRoutines(archive_snapshot, dialect);
      } else {
        ExistingSchemaFill empty;
        ASSERT_TRUE(empty.Fill(main_snapshot, dialect));
        ASSERT_TRUE(empty.Fill(archive_snapshot, dialect));
      }
      const std::string side = dialect == kDialectPostgreSql ? "postgresql" : "sqlserver";
      for (ArrayDefinition* array : {model.root, model.items}) {
        bool changed = false;
        // The `false` asks for no forced rebuild, so the outcome rests on the model and the
        // snapshots.
        ASSERT_TRUE(
            GenerateArrayRowProcedures(*array, model.test.log(), main_snapshot, archive_snapshot, false, changed));
        // Holds in every case, since queued drops count as a change just as new routines do.
        EXPECT_TRUE(changed);
        std::string heading = side;
        heading.append(" ").append(RowU8(array->TableName()));
        golden += Dump(heading + " main", array->settings->schema_lists.main_procedures);
        golden += Dump(heading + " archive", array->settings->schema_lists.archive_procedures);
      }
      // CallTexts prints the call texts of both dialects at once, so a single pass adds them.
      // PostgreSQL runs second, which puts them at the end of the file.
      if (dialect == kDialectPostgreSql) {
        for (ArrayDefinition* array : {model.root, model.items}) {
          const RowRoutines routines = ArrayRowRoutines(*array);
          golden += "-- calls " + RowU8(array->TableName()) + " (main pr_, ps_, pn_; archive pr_, ps_)\n";
          for (const RoutineDescriptor* routine : {&routines.main_read, &routines.main_save, &routines.main_insert,
                                                   &routines.archive_read, &routines.archive_save}) {
            golden += CallTexts(*routine);
          }
        }
      }
    }
    ExpectRowGolden(c.name, golden);
  }
}

TEST(ArrayRowProcedures, ForcedRebuildKeepsTheMainReadOfANodeWithoutColumns) {
  ArrayModel model;
  // Only the node is marked as present in role 1; its fields are left as the model set them up.
  model.root->settings->current_presence[0] = 1;
  ExistingSchema main_snapshot;
  ExistingSchema archive_snapshot;
  FillStoredRoutines(main_snapshot, kDialectPostgreSql);
  FillStoredRoutines(archive_snapshot, kDialectPostgreSql);
  bool changed = false;
  // The `true` forces the rebuild, with a stored pr_orders in the snapshot that could be dropped.
  ASSERT_TRUE(
      GenerateArrayRowProcedures(*model.root, model.test.log(), main_snapshot, archive_snapshot, true, changed));
  for (const std::u16string& text : model.root->settings->schema_lists.main_procedures) {
    // In PostgreSQL only the read is a function, so this text would betray a drop of pr_orders,
    // while a DROP PROCEDURE for ps_ or pn_ does not match.
    EXPECT_EQ(RowU8(text).find("DROP FUNCTION"), std::string::npos) << RowU8(text);
  }
}

TEST(ArrayRowProcedures, ColumnNamesATwinCannotCarryAreRefused) {
  // `order` is a reserved word in PostgreSQL. `key` and `return_status` are also parameter names
  // of the routines themselves, as the stubs in FillStoredRoutines show.
  for (const char16_t* name : {u"order", u"set_date", u"key", u"return_status"}) {
    SCOPED_TRACE(RowU8(name));
    ArrayModel model;
    model.Add(*model.root, name, data_type::kNumKey);
    model.root->settings->current_presence[0] = 1;
    // Both dialects run on the same model and log, PostgreSQL first. The single entry expected
    // after the loop therefore also proves that the SQL Server pass logged nothing.
    for (const uint8_t dialect : {kDialectPostgreSql, kDialectSqlServer}) {
      ExistingSchema main_snapshot;
      ExistingSchema archive_snapshot;
      ExistingSchemaFill empty;
      ASSERT_TRUE(empty.Fill(main_snapshot, dialect));
      ASSERT_TRUE(empty.Fill(archive_snapshot, dialect));
      bool changed = false;
      const bool generated =
          GenerateArrayRowProcedures(*model.root, model.test.log(), main_snapshot, archive_snapshot, false, changed);
      // SQL Server names every parameter with its "@".
      EXPECT_EQ(generated, dialect == kDialectSqlServer);
      // A refused run must leave `changed` at false.
      EXPECT_EQ(changed, dialect == kDialectSqlServer);
    }
    ASSERT_EQ(model.test.log().entries.size(), 1U);
    EXPECT_EQ(model.test.log().entries[0].id, 1000905U);
    // The detail joins table and column, for example "rt_orders.order", so the log names the
    // column to rename.
    EXPECT_EQ(model.test.log().entries[0].detail, "rt_orders." + RowU8(name));
  }
}

}  // namespace
}  // namespace vantorel

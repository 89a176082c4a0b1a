// Array tables on a real PostgreSQL server: each test has empty main and
// archive databases of its own; the model's tables are generated and their
// phases run in the installer's order, together with the system tables,
// functions and views, and a second pass against re-read snapshots must
// queue nothing. A column retype under the file views drops and re-creates
// them with their grants.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "array_model.h"
#include "database/odbc/db_connect_params.h"
#include "database/schema/existing_schema.h"
#include "database/schema/existing_schema_reader.h"
#include "definitions/arrays/node_schema_lists.h"
#include "definitions/arrays/view_rebuilds.h"
#include "definitions/nodes/document_type.h"
#include "definitions/rights/role_catalog.h"
#include "definitions/sql_functions/sql_object_generation.h"
#include "definitions/system_tables/system_table_generation.h"
#include "definitions/system_tables/system_table_set.h"
#include "live_schema_steps.h"
#include "scratch_database.h"
#include "support/array_install.h"

namespace vantorel {
namespace {

using ::testing::HasSubstr;

// Runs the whole schema check of a small array model against two scratch databases and looks at
// what it queued and installed. The fixture holds the model, both snapshots, the system table set
// and the log, and Pass() carries them from snapshot reading through generation to installation.
// Each pass reads the databases again first, so it sees what the previous pass installed. The
// tests therefore alternate: run a pass, change the model, the settings or the database, run
// another pass, then compare the queued texts and the catalog contents.
std::string ArrayStatements(const SqlStatementList& list) {
  std::string out;
  for (const auto& text : list) out += NSquemot::ToUtf8(text) + "\n";
  return out;
}

// What one schema check queued and whether its installation ran through.
struct PassResult {
  bool changed = false;
  bool installed = false;
  // These texts hold one statement per line, each ended by a newline, so a test can compare a
  // whole list including its order; an empty string means that nothing was queued.
  std::string main_drops;
  std::string main_views;
  std::string archive_drops;
  std::string archive_views;
};

class LiveArrayTables : public test_support::ScratchDatabase {
 protected:
  void SetUp() override {
    ScratchDatabase::SetUp();
    // A skip or a fatal failure in the base SetUp only leaves that function, so this one has to
    // check for itself before it touches the connections.
    if (IsSkipped() || HasFatalFailure()) return;
    OpenArchive();
    if (HasFatalFailure()) return;
    // Roles belong to the whole PostgreSQL server, not to one database, so the group is created
    // and dropped separately from the scratch databases.
    group_ = Scoped(u"group");
    (void)admin_.ExecDirect(nullptr, (u"DROP ROLE IF EXISTS " + group_).c_str());  // a leftover of a crashed run
    ASSERT_TRUE(admin_.ResetStatement(nullptr, false));
    Run(admin_, (u"CREATE ROLE " + group_ + u" NOLOGIN").c_str());

    // The users area, and a file field with its join size in the orders.
    test_support::ModelBuilder users(model_.test, u"x_users");
    // The key name and the table name must match the UsersTableName that Pass() hands to the
    // system tables.
    users_ = &users.Root(1, u"rt_users");
    users_->key_field = &users.Field(*users_, 90, u"pdk");
    static_cast<DataFieldDefinition*>(users_->key_field)->key_flags = key_flag::kPrimaryKey;
    users.Register();
    // From here the model treats rt_users as its users area. The first test expects a __passwd__
    // column in that table although no such field is added here.
    model_.test.context().references().Array(ReferencedArray::kUsersArea) = users_;
    scan_ = &model_.Add(*model_.root, u"scan", data_type::kFile, data_type::kReferenceLength);
    scan_size_ =
        &model_.Add(*model_.root, u"scan_size", data_type::kNumKey, 0, option_flag::kNullable, key_flag::kJoinSize);
    // Ties the size column to the file field; the retype test later changes first one and then the
    // other of this pair.
    scan_size_->join_target = scan_;
  }

  void TearDown() override {
    // The base teardown goes first because PostgreSQL refuses to drop a role while privileges in
    // some database still refer to it, and the views granted to the group live in the scratch
    // databases.
    ScratchDatabase::TearDown();
    // The name is still empty when SetUp returned early; there is then no role to drop, and the
    // statement would lack its name.
    if (admin_.IsConnected() && !group_.empty()) {
      (void)admin_.ResetStatement(nullptr, false);
      (void)admin_.ExecDirect(nullptr, (u"DROP ROLE IF EXISTS " + group_).c_str());  // best effort, as above
    }
  }

  void ReadSnapshots() {
    ASSERT_TRUE(ReadSnapshot(db_, log_, main_)) << Joined(log_);
    ASSERT_TRUE(ReadSnapshot(archive_, log_, archive_snapshot_)) << Joined(log_);
  }

  // One schema check: generation in the driver's order, then the install in
  // the installer's order of lists and phases.
  PassResult Pass() {
    PassResult result;
    ReadSnapshots();
    DefinitionContext& context = model_.test.context();
    RoleCatalog& catalog = context.role_catalog();
    // The catalog and the model outlive a pass, so both are reset before generating; otherwise a
    // second pass would start from the state of the first.
    catalog.Clear();
    for (DocumentType* type : context.document_types()) {
      type->root_array->ClearRoleSettingsTree();
      // The same changed flag goes by reference through the nodes, system tables, views and
      // functions, so one value answers for the whole check.
      for (auto& [id, node] : type->nodes_by_id) {
        EXPECT_TRUE(node->GenerateSchema(log_, main_, archive_snapshot_, result.changed, false)) << Joined(log_);
      }
    }
    SystemTableOptions options;
    options.memory_optimized_ready = true;
    set_ = BuildSystemTableSet(main_, archive_snapshot_, options, UsersTableName{u"rt_users", u"pdk", false});
    EXPECT_TRUE(GenerateSystemTables(&log_, *set_, main_, archive_snapshot_, catalog, result.changed));
    // Stands between the tables and the views: the column changes are queued by now, and the view
    // generators below can still create again what is dropped here.
    QueueViewRebuilds(catalog, main_, archive_snapshot_, SystemViewNames(false, kDialectPostgreSql),
                      SystemViewNames(true, kDialectPostgreSql));
    EXPECT_TRUE(GenerateMainViews(catalog, *set_, main_, group_, result.changed));
    EXPECT_TRUE(GenerateArchiveViews(catalog, *set_, archive_snapshot_, group_, result.changed));
    EXPECT_TRUE(GenerateSqlFunctions(catalog, *set_, main_, group_, result.changed));
    MainSchemaLists& main = catalog.main_lists();
    ArchiveSchemaLists& archive = catalog.archive_lists();
    // The texts are copied before the installation, so a test can still examine them when the
    // installation fails.
    result.main_drops = ArrayStatements(main.statements.drops);
    result.archive_drops = ArrayStatements(archive.statements.drops);
    result.main_views = ArrayStatements(main.views);
    result.archive_views = ArrayStatements(archive.views);
    result.installed = InstallGeneratedPass(context, log_, db_, archive_);
    return result;
  }

  // The query is everything after FROM, including its WHERE. count(*) is a bigint in PostgreSQL,
  // hence the cast to integer.
  bool Has(Database& database, const std::u16string& query) {
    return QueryInt(database, (u"SELECT count(*)::integer FROM " + query).c_str()) > 0;
  }

  // Turns the boolean privilege check into 1 or 0 so that QueryInt can read it. PostgreSQL raises
  // an error here if the view does not exist.
  bool Granted(Database& database, std::u16string_view view) {
    return QueryInt(database, (u"SELECT CASE WHEN has_table_privilege('" + group_ + u"', '" + std::u16string(view) +
                               u"', 'SELECT') THEN 1 ELSE 0 END")
                                  .c_str()) == 1;
  }

  test_support::ArrayModel model_;
  ArrayDefinition* users_ = nullptr;
  DataFieldDefinition* scan_ = nullptr;
  DataFieldDefinition* scan_size_ = nullptr;
  std::u16string group_;
  // Both snapshots are filled at the start of each pass, and the generators compare the model with
  // them.
  ExistingSchema main_;
  ExistingSchema archive_snapshot_;
  std::unique_ptr<SystemTableSet> set_;
};

TEST_F(LiveArrayTables, TablesKeysAndIndexesAreInstalledAndASecondPassQueuesNothing) {
  const PassResult first = Pass();
  ASSERT_TRUE(first.changed);
  ASSERT_TRUE(first.installed) << Joined(log_);
  for (Database* database : {&db_, &archive_}) {
    EXPECT_EQ(QueryInt(*database,
                       u"SELECT count(*)::integer FROM pg_tables WHERE tablename IN ('rt_orders', "
                       u"'rt_orders_items', 'rt_users')"),
              3);
  }
  EXPECT_TRUE(Has(db_, u"pg_constraint WHERE conname = 'pk_rt_orders_items_psk' AND contype = 'p'"));
  EXPECT_TRUE(Has(db_, u"pg_constraint WHERE conname = 'nk_rt_orders_items_tak' AND contype = 'f'"));
  EXPECT_TRUE(Has(archive_, u"pg_constraint WHERE conname = 'pk_rt_orders' AND contype = 'p'"));
  EXPECT_TRUE(Has(db_, u"pg_indexes WHERE indexname = 'i_rt_orders_items_psk_order'"));
  EXPECT_TRUE(Has(archive_, u"pg_indexes WHERE indexname = 'i_rt_orders___histdt__'"));
  EXPECT_TRUE(Has(db_, u"information_schema.columns WHERE table_name = 'rt_users' AND column_name = '__passwd__'"));
  // __deleted__ has its default, and an archive row gets its history id.
  Run(db_, u"INSERT INTO rt_orders (pdk) VALUES (1)");
  // The order with pdk 1 is inserted first because tak = 1 refers to it under the foreign key
  // checked above.
  Run(db_, u"INSERT INTO rt_orders_items (psk, tdk, tak) VALUES (5, 1, 1)");
  EXPECT_EQ(QueryInt(db_, u"SELECT CASE WHEN __deleted__ THEN 1 ELSE 0 END FROM rt_orders_items"), 0);
  // __histid__ is left out on purpose, so only the database itself can supply the value counted
  // below.
  Run(archive_, u"INSERT INTO rt_orders (__histdt__, pdk) VALUES (LOCALTIMESTAMP, 1)");
  EXPECT_EQ(QueryInt(archive_, u"SELECT count(*)::integer FROM rt_orders WHERE __histid__ IS NOT NULL"), 1);

  const PassResult second = Pass();
  EXPECT_FALSE(second.changed) << second.main_drops << second.main_views;
  EXPECT_TRUE(second.installed) << Joined(log_);
  // Looks into the lists of every node as well, so a leftover statement would show even if the
  // changed flag stayed false.
  for (DocumentType* type : model_.test.context().document_types()) {
    for (auto& [id, node] : type->nodes_by_id) EXPECT_TRUE(node->settings->schema_lists.Empty()) << id;
  }
}

// The row with pdk 1 goes from 2024-05-01 10:20:30.75 to 1900-01-01 10:20:30: the day is replaced
// and the fraction is cut off. The row with pdk 2 already lies on the first day and must stay as
// it is.
TEST_F(LiveArrayTables, TheTimeFixMovesStoredTimesToTheFirstDay) {
  ASSERT_TRUE(Pass().installed) << Joined(log_);
  Run(db_, u"INSERT INTO rt_orders (pdk, due) VALUES (1, '2024-05-01 10:20:30.75'), (2, '1900-01-01 08:00:00')");
  // The flag is set only after the rows exist, since the fix works on stored data.
  model_.test.settings().SetFlag(flag::timefix, true);
  ASSERT_TRUE(Pass().installed) << Joined(log_);
  EXPECT_EQ(QueryInt(db_,
                     u"SELECT count(*)::integer FROM rt_orders WHERE pdk = 1 AND due = TIMESTAMP '1900-01-01 "
                     u"10:20:30'"),
            1);
  EXPECT_EQ(QueryInt(db_,
                     u"SELECT count(*)::integer FROM rt_orders WHERE pdk = 2 AND due = TIMESTAMP '1900-01-01 "
                     u"08:00:00'"),
            1);
}

TEST_F(LiveArrayTables, ARetypedColumnUnderTheFileViewsRebuildsThem) {
  struct Case {
    const char* name;
    // A plain function pointer suffices because the lambdas capture nothing; they receive both
    // fields and change one.
    void (*change)(DataFieldDefinition& scan, DataFieldDefinition& scan_size);
  };
  const Case cases[] = {
      {"file field widened", [](DataFieldDefinition& scan, DataFieldDefinition&) { scan.length = 300; }},
      {"join size becomes numeric",
       [](DataFieldDefinition&, DataFieldDefinition& size) {
         size.data_type = data_type::kNumb;
         size.length = 18;
       }},
  };
  ASSERT_TRUE(Pass().installed) << Joined(log_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The changes add up: the second case starts from a file field already widened to 300. The
    // extra pass at the end of each round shows that the first change has settled before the next.
    c.change(*scan_, *scan_size_);
    const PassResult retype = Pass();
    EXPECT_TRUE(retype.installed) << Joined(log_);
    // Comparing the full text checks the order of the drops too, _delfiles before _files, and
    // rules out further ones. The archive list has only _files.
    EXPECT_EQ(retype.main_drops, "DROP VIEW IF EXISTS _delfiles\nDROP VIEW IF EXISTS _files\n");
    EXPECT_EQ(retype.archive_drops, "DROP VIEW IF EXISTS _files\n");
    // Created again as new views, with their grants.
    EXPECT_THAT(retype.main_views, HasSubstr("GRANT SELECT ON _files TO " + NSquemot::ToUtf8(group_)));
    EXPECT_THAT(retype.main_views, HasSubstr("GRANT SELECT ON _delfiles TO "));
    EXPECT_THAT(retype.archive_views, HasSubstr("GRANT SELECT ON _files TO "));
    for (std::u16string_view view : {u"_files", u"_delfiles"}) EXPECT_TRUE(Granted(db_, view));
    EXPECT_TRUE(Granted(archive_, u"_files"));
    const PassResult next = Pass();
    EXPECT_FALSE(next.changed) << next.main_drops << next.main_views;
  }
}

// PostgreSQL does not let a column change its type while a view uses it. No generator could create
// own_titles again, so the pass must fail and name the view in the log instead of dropping it.
TEST_F(LiveArrayTables, AViewNoGeneratorMakesKeepsItsTableFromBeingRetyped) {
  ASSERT_TRUE(Pass().installed) << Joined(log_);
  Run(db_, u"CREATE VIEW own_titles AS SELECT title FROM rt_orders");
  model_.title->length = 80;
  const PassResult retype = Pass();
  EXPECT_FALSE(retype.installed);
  // Not even the file views may be queued for dropping, and the count below confirms that all
  // three views are still there.
  EXPECT_EQ(retype.main_drops, "");
  EXPECT_THAT(Joined(log_), HasSubstr("own_titles"));
  EXPECT_EQ(QueryInt(db_,
                     u"SELECT count(*)::integer FROM pg_views WHERE viewname IN ('own_titles', '_files', "
                     u"'_delfiles')"),
            3);
}

}  // namespace
}  // namespace vantorel

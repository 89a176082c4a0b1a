// The system tables on a real PostgreSQL server: queued against empty main
// and archive databases and run, then compared again. Each test has a main
// database of its own and an archive database beside it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/schema/existing_schema.h"
#include "database/schema/existing_schema_reader.h"
#include "database/schema/schema_lookup_name.h"
#include "database/sync/schema_statement_lists.h"
#include "definitions/rights/role_catalog.h"
#include "definitions/system_tables/system_table_generation.h"
#include "definitions/system_tables/system_table_set.h"
#include "live_schema_steps.h"
#include "scratch_database.h"
#include "support/model_builder.h"

namespace vantorel {
namespace {

std::string CatalogStatements(RoleCatalog& catalog) {
  std::string out;
  for (const SchemaStatementLists* lists : {&catalog.main_lists().statements, &catalog.archive_lists().statements}) {
    for (const SqlStatementList* list :
         {&lists->drops, &lists->column_changes, &lists->tables, &lists->keys, &lists->indexes}) {
      for (const auto& text : *list) out += NSquemot::ToUtf8(text) + "\n";
    }
  }
  return out;
}

class LiveSystemTables : public test_support::ScratchDatabase {
 protected:
  void SetUp() override {
    ScratchDatabase::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    OpenArchive();
    if (HasFatalFailure()) return;
    // The document tables the system tables reference; the installer creates
    // them before it adds the system tables' keys.
    Run(db_, u"CREATE TABLE rt_users (pdk BigInt GENERATED ALWAYS AS IDENTITY PRIMARY KEY)");
    Run(db_, u"CREATE TABLE rt_xmlpr (pdk BigInt GENERATED ALWAYS AS IDENTITY PRIMARY KEY)");
  }

  void TearDown() override { ScratchDatabase::TearDown(); }

  void ReadSnapshots() {
    ASSERT_TRUE(ReadSnapshot(db_, log_, main_)) << Joined(log_);
    ASSERT_TRUE(ReadSnapshot(archive_, log_, archive_snapshot_)) << Joined(log_);
  }

  // One schema check of the system tables: fresh snapshots, a fresh set,
  // the statements queued and run. Answers whether anything was queued.
  bool Pass(SystemTableOptions options = {}) {
    ReadSnapshots();
    set_ = BuildSystemTableSet(main_, archive_snapshot_, options, UsersTableName{u"rt_users", u"pdk", true});
    RoleCatalog& catalog = context_.context().role_catalog();
    catalog.Clear();
    bool changed = false;
    EXPECT_TRUE(GenerateSystemTables(&log_, *set_, main_, archive_snapshot_, catalog, changed));
    queued_ = CatalogStatements(catalog);
    EXPECT_TRUE(RunSchemaStatements(db_, &log_, catalog.main_lists().statements)) << Joined(log_) << queued_;
    EXPECT_TRUE(RunSchemaStatements(archive_, &log_, catalog.archive_lists().statements)) << Joined(log_) << queued_;
    return changed;
  }

  bool HasTable(const ExistingSchema& snapshot, std::u16string_view table) const {
    return snapshot.FindTable(SchemaLookupName(kDialectPostgreSql, table)) != ExistingSchema::kNotFound;
  }
  bool HasIndex(const ExistingSchema& snapshot, std::u16string_view table, std::u16string_view index) const {
    const std::u16string table_key = SchemaLookupName(kDialectPostgreSql, table);
    const std::u16string index_key = SchemaLookupName(kDialectPostgreSql, index);
    return snapshot.FindIndex({table_key.c_str(), index_key.c_str()}) != ExistingSchema::kNotFound;
  }
  bool HasConstraint(const ExistingSchema& snapshot, std::u16string_view name) const {
    return snapshot.FindConstraint(SchemaLookupName(kDialectPostgreSql, name)) != ExistingSchema::kNotFound;
  }

  // Every table, key, foreign key, column index and unique index of `table`
  // is in `snapshot`.
  void ExpectHeld(const ExistingSchema& snapshot, const SqlTableDef& table) {
    SCOPED_TRACE(NSquemot::ToUtf8(table.Name()));
    ASSERT_TRUE(HasTable(snapshot, table.Name()));
    EXPECT_TRUE(HasConstraint(snapshot, u"pk_" + table.Name()));
    for (std::size_t i = 0; i < table.ColumnCount(); ++i) {
      const SqlColumnDef& column = table.Column(i);
      if ((column.flags & SqlColumnDef::kIndexed) != 0) {
        EXPECT_TRUE(HasIndex(snapshot, table.Name(), u"i_" + table.Name() + u"_" + column.name)) << i;
      }
      // A key group is one constraint, named after its first column.
      const bool later_in_group =
          column.foreign_key_group != 0 && i > 0 && table.Column(i - 1).foreign_key_group == column.foreign_key_group;
      if (column.referenced_column != nullptr && !later_in_group) {
        EXPECT_TRUE(HasConstraint(snapshot, u"fk_" + table.Name() + u"_" + column.name)) << i;
      }
    }
    if (!table.unique_index_columns().empty()) {
      EXPECT_TRUE(HasIndex(snapshot, table.Name(), u"i_" + table.Name() + u"_unique"));
    }
  }

  ExistingSchema main_;
  ExistingSchema archive_snapshot_;
  std::unique_ptr<SystemTableSet> set_;
  test_support::TestContext context_;
  std::string queued_;
};

TEST_F(LiveSystemTables, WholeSetIsCreatedOnceAndThenLeftAlone) {
  ASSERT_TRUE(Pass());
  ReadSnapshots();
  for (SystemTable table : kMainComparisonOrder) ExpectHeld(main_, set_->Table(table));
  for (SystemTable table : kArchiveComparisonOrder) ExpectHeld(archive_snapshot_, set_->Table(table));
  for (const CaseInsensitiveIndex& index : set_->CaseInsensitiveIndexes()) {
    // The scan table's index is in the archive, beside its table.
    const ExistingSchema& snapshot = index.table == SystemTable::kScanFile ? archive_snapshot_ : main_;
    EXPECT_TRUE(HasIndex(snapshot, set_->Name(index.table), index.name)) << NSquemot::ToUtf8(index.name);
  }
  EXPECT_EQ(set_->CaseInsensitiveIndexes().size(), 7U);
  EXPECT_FALSE(HasTable(main_, u"tblscanfile"));
  EXPECT_TRUE(HasTable(archive_snapshot_, u"tblperftest"));
  EXPECT_EQ(QueryInt(archive_, u"SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"), 2);
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"), 29 + 2);

  // Compared again, with or without unicodedb, nothing is queued.
  EXPECT_FALSE(Pass()) << queued_;
  SystemTableOptions unicode;
  unicode.unicode = true;
  EXPECT_FALSE(Pass(unicode)) << queued_;
}

// The unique indexes refuse what SQL Server refuses: a second common setting
// (NULL userid and tbid) of one type, and a lock key that differs only in
// case.
TEST_F(LiveSystemTables, UniqueIndexesRefuseWhatSqlServerRefuses) {
  ASSERT_TRUE(Pass());
  Run(db_, u"INSERT INTO rt_users DEFAULT VALUES");
  Run(db_, u"INSERT INTO settings (type, userid, tbid) VALUES ('layout', NULL, NULL)");
  EXPECT_FALSE(db_.ExecDirect(nullptr, u"INSERT INTO settings (type, userid, tbid) VALUES ('layout', NULL, NULL)"));
  ASSERT_TRUE(db_.ResetStatement(nullptr, false));
  Run(db_, u"INSERT INTO settings (type, userid, tbid) VALUES ('layout', 1, NULL)");
  Run(db_, u"INSERT INTO settings (type, userid, tbid) VALUES ('other', NULL, NULL)");
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*) FROM settings"), 3);

  Run(db_, u"INSERT INTO tbllocks (id, string, userid) VALUES (7, 'Key', 1)");
  EXPECT_FALSE(db_.ExecDirect(nullptr, u"INSERT INTO tbllocks (id, string, userid) VALUES (7, 'kEY', 1)"));
  ASSERT_TRUE(db_.ResetStatement(nullptr, false));
  Run(db_, u"INSERT INTO tbllocks (id, string, userid) VALUES (8, 'kEY', 1)");
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*) FROM tbllocks"), 2);
}

// A database installed while tblmimes was clustered on its key: the next
// check drops the clustering, and the one after it queues nothing.
TEST_F(LiveSystemTables, MimesTableClusteredOnItsKeyIsMadeNonclustered) {
  ASSERT_TRUE(Pass());
  const std::u16string clustered =
      u"SELECT count(*) FROM pg_index AS x JOIN pg_class AS t ON t.oid = x.indrelid WHERE t.relname = 'tblmimes' AND "
      u"x.indisclustered";
  EXPECT_EQ(QueryInt(db_, clustered.c_str()), 0);
  Run(db_, u"ALTER TABLE tblmimes CLUSTER ON pk_tblmimes");
  ASSERT_EQ(QueryInt(db_, clustered.c_str()), 1);

  ASSERT_TRUE(Pass()) << queued_;
  EXPECT_EQ(queued_, "ALTER TABLE tblmimes SET WITHOUT CLUSTER\n");
  EXPECT_EQ(QueryInt(db_, clustered.c_str()), 0);
  EXPECT_FALSE(Pass()) << queued_;
}

// A table from before the column was renamed: its "array" column (a word
// PostgreSQL reserves, so created quoted) becomes arr, keeping its rows and
// its one index under the new name, and the next check is clean.
TEST_F(LiveSystemTables, LegacyErasedArrayColumnIsRenamed) {
  ASSERT_TRUE(Pass());
  Run(db_, u"INSERT INTO tblerased (uid, dt, erased) VALUES (0, LOCALTIMESTAMP, false)");
  Run(db_, u"INSERT INTO tbleraseddoc (eid, doc, dkey) VALUES (1, 'orders', 5)");
  Run(db_, u"DROP TABLE tblerasedarray CASCADE");
  Run(db_,
      u"CREATE TABLE tblerasedarray (id BigInt GENERATED ALWAYS AS IDENTITY NOT NULL, did BigInt NOT NULL, "
      u"\"array\" VarChar(128) NOT NULL, pkey BigInt NOT NULL, histid BigInt NOT NULL, xdsid BigInt NOT NULL, "
      u"virtxdsid BigInt NULL, CONSTRAINT pk_tblerasedarray PRIMARY KEY (id))");
  Run(db_, u"CREATE INDEX i_tblerasedarray_array ON tblerasedarray(\"array\")");
  Run(db_,
      u"INSERT INTO tblerasedarray (did, \"array\", pkey, histid, xdsid) VALUES (1, 'rt_orders', 5, 0, 100), "
      u"(1, 'rt_lines', 6, 0, 101)");

  ASSERT_TRUE(Pass()) << queued_;
  EXPECT_NE(queued_.find("ALTER TABLE tblerasedarray RENAME COLUMN \"array\" TO arr"), std::string::npos) << queued_;
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*) FROM tblerasedarray WHERE arr IN ('rt_orders', 'rt_lines')"), 2);
  EXPECT_EQ(QueryInt(db_,
                     u"SELECT count(*) FROM information_schema.columns WHERE table_name = 'tblerasedarray' AND "
                     u"column_name IN ('array', 'arr')"),
            1);
  EXPECT_EQ(QueryInt(db_,
                     u"SELECT count(*) FROM pg_indexes WHERE tablename = 'tblerasedarray' AND "
                     u"indexdef LIKE '%(arr)' AND indexname = 'i_tblerasedarray_arr'"),
            1);
  EXPECT_EQ(QueryInt(db_,
                     u"SELECT count(*) FROM pg_indexes WHERE tablename = 'tblerasedarray' AND "
                     u"(indexdef LIKE '%(arr)' OR indexdef LIKE '%(\"array\")')"),
            1);
  EXPECT_FALSE(Pass()) << queued_;
}

}  // namespace
}  // namespace vantorel

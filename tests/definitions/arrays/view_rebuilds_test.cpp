// The views dropped before a column retype on PostgreSQL: every view that
// reads a retyped table, directly or through another view, readers first,
// and only when a generator makes every one of them.
#include "definitions/arrays/view_rebuilds.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/odbc/db_connect_params.h"
#include "database/schema/existing_schema.h"
#include "database/schema/existing_schema_fill.h"
#include "definitions/rights/role_catalog.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The statements are UTF-16; as UTF-8 they compare against plain string literals. List order is
// kept, which the ElementsAre check relies on.
std::vector<std::string> RebuildTexts(const SqlStatementList& list) {
  std::vector<std::string> texts;
  for (const std::u16string& text : list) texts.push_back(NSquemot::ToUtf8(text));
  return texts;
}

struct Fixture {
  explicit Fixture(uint8_t dialect, bool foreign_view = false) {
    ExistingSchemaFill fill;
    // _delfiles reads rt_orders and rt_notes only through _files, so a retype of either table has
    // to be followed across two levels of views.
    fill.AddViewRead(u"_delfiles", u"_files");
    fill.AddViewRead(u"_delfiles", u"tblfilestat");
    fill.AddViewRead(u"_files", u"rt_orders");
    fill.AddViewRead(u"_files", u"rt_notes");
    fill.AddViewRead(u"_perf", u"tblperf");
    // own_view reads _files but stands in neither view list below, which makes it the view that no
    // generator could make again.
    if (foreign_view) fill.AddViewRead(u"own_view", u"_files");
    // EXPECT rather than ASSERT, because GoogleTest's fatal assertions return from the function
    // and cannot be used in a constructor.
    EXPECT_TRUE(fill.Fill(main, dialect));
    EXPECT_TRUE(fill.Fill(archive, dialect));
  }

  ExistingSchema main;
  ExistingSchema archive;
  RoleCatalog catalog{nullptr};
  // _files stands before _delfiles here while the drops are expected the other way round, so their
  // order must come from the recorded reads.
  std::vector<std::u16string> main_views{u"_files", u"_delfiles", u"_perf"};
  std::vector<std::u16string> archive_views{u"_files"};
};

TEST(ViewRebuilds, ReadersOfARetypedTableAreDroppedReadersFirst) {
  Fixture f(kDialectPostgreSql);
  // The first argument picks the database: false is main, true the archive. The retype has to be
  // recorded before the rebuilds are queued.
  f.catalog.RecordRetypedTable(false, u"rt_notes");
  QueueViewRebuilds(f.catalog, f.main, f.archive, f.main_views, f.archive_views);
  // PostgreSQL refuses a plain DROP VIEW while another view still depends on the view, so
  // _delfiles must go before _files.
  EXPECT_THAT(RebuildTexts(f.catalog.main_lists().statements.drops),
              ElementsAre("DROP VIEW IF EXISTS _delfiles", "DROP VIEW IF EXISTS _files"));
  EXPECT_TRUE(f.catalog.IsViewDropped(false, u"_files"));
  EXPECT_TRUE(f.catalog.IsViewDropped(false, u"_delfiles"));
  EXPECT_FALSE(f.catalog.IsViewDropped(false, u"_perf"));
  // The archive retyped nothing.
  EXPECT_TRUE(f.catalog.archive_lists().statements.drops.Empty());
  EXPECT_FALSE(f.catalog.IsViewDropped(true, u"_files"));
}

TEST(ViewRebuilds, NothingIsDroppedWhereAViewNoGeneratorMakesWouldGo) {
  Fixture f(kDialectPostgreSql, true);
  f.catalog.RecordRetypedTable(false, u"rt_orders");
  f.catalog.RecordRetypedTable(true, u"rt_orders");
  QueueViewRebuilds(f.catalog, f.main, f.archive, f.main_views, f.archive_views);
  // Dropping _files would require dropping own_view too, so the whole set stays, including
  // _delfiles, which could be made again.
  EXPECT_THAT(RebuildTexts(f.catalog.main_lists().statements.drops), IsEmpty());
  EXPECT_FALSE(f.catalog.IsViewDropped(false, u"_files"));
  // The archive snapshot has the same foreign reader of _files.
  EXPECT_THAT(RebuildTexts(f.catalog.archive_lists().statements.drops), IsEmpty());
}

TEST(ViewRebuilds, SqlServerAndUnreadTablesDropNothing) {
  Fixture sql_server(kDialectSqlServer);
  sql_server.catalog.RecordRetypedTable(false, u"rt_orders");
  // _files reads rt_orders here too; only the dialect keeps the drop list empty.
  QueueViewRebuilds(sql_server.catalog, sql_server.main, sql_server.archive, sql_server.main_views,
                    sql_server.archive_views);
  EXPECT_TRUE(sql_server.catalog.main_lists().statements.drops.Empty());

  Fixture unread(kDialectPostgreSql);
  // None of the fixture's views reads rt_other, directly or through another view.
  unread.catalog.RecordRetypedTable(false, u"rt_other");
  QueueViewRebuilds(unread.catalog, unread.main, unread.archive, unread.main_views, unread.archive_views);
  EXPECT_TRUE(unread.catalog.main_lists().statements.drops.Empty());

  // A new check starts without the marks of the last.
  unread.catalog.RecordDroppedView(false, u"_files");
  // Clear has to empty both records: the dropped view marked just above and the retyped rt_other
  // recorded earlier in this test.
  unread.catalog.Clear();
  EXPECT_FALSE(unread.catalog.IsViewDropped(false, u"_files"));
  EXPECT_TRUE(unread.catalog.retyped_tables(false).empty());
}

}  // namespace
}  // namespace vantorel

// The version list on the private PostgreSQL cluster: the schema generator
// installs the types' history tables and procedures, versions are stored
// through the archive's pt_ as a save stores them, and the document's list
// is read through ph_ and compared byte for byte. A ph_ that fails leaves
// the version map empty.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "database/routines/routine_call.h"
#include "database/schema/existing_schema.h"
#include "database/schema/existing_schema_reader.h"
#include "database/sync/schema_statement_lists.h"
#include "definitions/document_procedures/document_routines.h"
#include "definitions/document_procedures/document_schema_lists.h"
#include "definitions/rights/rights_bitmap.h"
#include "definitions/rights/role_catalog.h"
#include "definitions/system_tables/system_table_generation.h"
#include "definitions/system_tables/system_table_set.h"
#include "document_procedures/document_model.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/document_loader.h"
#include "foundation/buffer/buffer.h"
#include "history_list_loader.h"
#include "live_schema_steps.h"
#include "local_time_zone.h"
#include "scratch_database.h"
#include "system_procedures/live_family_procedures.h"

namespace vantorel {
namespace {

// The parts are UTC, as the expected local times show. The year is fixed and the fraction stays
// zero.
SQL_TIMESTAMP_STRUCT LiveHistoryStamp(int month, int day, int hour, int minute, int second) {
  SQL_TIMESTAMP_STRUCT stamp{};
  stamp.year = 2026;
  stamp.month = static_cast<SQLUSMALLINT>(month);
  stamp.day = static_cast<SQLUSMALLINT>(day);
  stamp.hour = static_cast<SQLUSMALLINT>(hour);
  stamp.minute = static_cast<SQLUSMALLINT>(minute);
  stamp.second = static_cast<SQLUSMALLINT>(second);
  return stamp;
}

class LiveHistoryList : public test_support::ScratchDatabase {
 protected:
  void SetUp() override {
    ScratchDatabase::SetUp();
    // The base may have skipped the test or failed, and a return from its SetUp doesn't stop this
    // one. Without the check the steps below would run without a usable database.
    if (IsSkipped() || HasFatalFailure()) return;
    OpenArchive();
    // The mail profiles the statistics tables refer to.
    Run(db_, u"CREATE TABLE rt_xmlpr (pdk bigint NOT NULL PRIMARY KEY)");
    // Frees the statement after the direct SQL, so the schema steps can use the connection.
    ASSERT_TRUE(db_.ResetStatement(nullptr, false));
    Install();
    // The archive's row for order 1, the key under which the tests store and list versions.
    Run(archive_,
        u"INSERT INTO rt_orders (__histdt__, pdk, chdt, xc_del, xc_auth, flag, born) VALUES "
        u"(TIMESTAMP '2025-01-01 00:00:00', 1, '2025-01-01', false, 1, true, '1999-09-09')");
    ASSERT_TRUE(archive_.ResetStatement(nullptr, false));
    DocumentType& type = *model_.orders_root->document_type().context().FindDocumentType(u"orders");
    type.rights.Reset(1);
    // Index 0 is the role that List passes as 1. Without this right the list would come back
    // empty.
    type.rights.Set(0, kRightHistoryView);
    cache_ = std::make_unique<DocumentCache>(type);
    cache_->set_loader(&loader_);
  }

  bool RunPhase(int phase) {
    // One phase is run for all types before the next phase starts, and the first failure stops the
    // install.
    for (DocumentType* type : model_.test.context().document_types()) {
      if (!type->RunSchemaPhase(log_, db_, archive_, phase)) return false;
    }
    return true;
  }

  void Install() {
    // Both databases are read before anything is generated, because the generators work from what
    // already exists in each.
    ExistingSchema main;
    ExistingSchema archive;
    ASSERT_TRUE(ReadSnapshot(db_, log_, main)) << Joined(log_);
    ASSERT_TRUE(ReadSnapshot(archive_, log_, archive)) << Joined(log_);
    DefinitionContext& context = model_.test.context();
    RoleCatalog& catalog = context.role_catalog();
    // The catalog here and the lists of each type below are emptied first, so that the statements
    // run later come from this generation.
    catalog.Clear();
    bool changed = false;
    for (DocumentType* type : context.document_types()) {
      type->settings->ClearLists();
      type->root_array->ClearRoleSettingsTree();
      ASSERT_TRUE(type->GenerateDocumentProcedures(log_, main, archive, changed)) << Joined(log_);
    }
    // Kept in a member, so the table set lives on after this method returns.
    set_ = BuildSystemTableSet(main, archive, SystemTableOptions{}, UsersTableName{u"rt_users", u"pdk", false});
    ASSERT_TRUE(GenerateSystemTables(&log_, *set_, main, archive, catalog, changed));
    // The order matters and the chain stops at the first failure. The system tables' statements
    // run between phases 7 and 8, first on the main database and then on the archive.
    const bool installed = RunPhase(1) && RunPhase(2) && RunPhase(3) && RunPhase(4) && RunPhase(5) && RunPhase(6) &&
                           RunPhase(7) && RunSchemaStatements(db_, &log_, catalog.main_lists().statements) &&
                           RunSchemaStatements(archive_, &log_, catalog.archive_lists().statements) && RunPhase(8) &&
                           RunPhase(9) && RunPhase(10);
    ASSERT_TRUE(installed) << Joined(log_);
  }

  // One version of order 1 written at `at` through the archive's pt_, as a
  // save writes it.
  void StoreVersion(const SQL_TIMESTAMP_STRUCT& at, int64_t author,
                    const std::function<void(test_support::Arguments&)>& optional = nullptr) {
    test_support::Arguments arguments;
    // Arguments are positional: the order's key, the same instant three times, then the author.
    // The optional ones must follow in the routine's order, so a caller that wants a later one has
    // to pass NULL for those before it.
    arguments.BigInt(1).Time(at).Time(at).Time(at).BigInt(author);
    if (optional) optional(arguments);
    // Starts at a value other than success, so the zero expected below must have been written by
    // the procedure.
    int32_t status = -1;
    const RoutineDescriptor routine = ArchiveTouchRoutine(u"orders");
    RoutineCall call(archive_, &log_, routine);
    const bool started = call.Start(&status, arguments.list());
    // Finish stands first so that it runs even when Start failed. The other way round, the short
    // circuit would skip it and leave the call open.
    ASSERT_TRUE(call.Finish() && started) << Joined(log_);
    ASSERT_EQ(status, 0);
    // Makes the connection ready for the next call. If either light step fails, the whole
    // statement is reset instead.
    if (!archive_.ResetParams(&log_) || !archive_.CloseCursor(&log_)) (void)archive_.ResetStatement(&log_, false);
  }

  // No value means that the call failed, which the tests must tell apart from an order with an
  // empty list.
  std::optional<std::string> List() {
    NSquemot::Buffer buffer;
    if (!cache_->AppendHistoryList(&log_, buffer, nullptr, 1, nullptr, 1)) return std::nullopt;
    std::string text;
    buffer.MoveToStdString(text);
    return text;
  }

  NSquemot::LocalTimeZone zone_{"Europe/Prague"};
  test_support::DocumentModel model_;
  std::unique_ptr<SystemTableSet> set_;
  test_support::HistoryListLoader loader_{archive_};
  std::unique_ptr<DocumentCache> cache_;
};

TEST_F(LiveHistoryList, VersionsStoredByTheArchiveAreListed) {
  // An order without versions gives an empty element, not a failure. The cache is cleared
  // afterwards because StoreVersion writes straight to the archive, and the list already read
  // would otherwise be served again.
  EXPECT_EQ(List(), "<history-list></history-list>") << test_support::Joined(log_);
  (void)cache_->Clear();

  // Every optional column; none; a label with markup; both sides of the
  // change to summer time (01:00 UTC on 29 March).
  StoreVersion(LiveHistoryStamp(1, 10, 8, 0, 5), 2, [](test_support::Arguments& a) {
    // In order: impersonator, label, date, key, option A and option B. The date comes out as
    // 23:59:58, just as stored, while the version's own time moves from 08:00:05 UTC to 09:00:05.
    a.BigInt(1).Text(u"first").Time(LiveHistoryStamp(12, 31, 23, 59, 58)).BigInt(77).Bool(true).Bool(false);
  });
  StoreVersion(LiveHistoryStamp(2, 1, 12, 0, 0), 1);
  // The NULL stands in the impersonator's place so that the label can follow it. The list then
  // leaves the impersonate attribute out.
  StoreVersion(LiveHistoryStamp(3, 1, 6, 0, 0), 2,
               [](test_support::Arguments& a) { a.BigInt(std::nullopt).Text(u"<x a=\"1\">&"); });
  // The last second of winter time shows as 01:59:59 and the next one, stored below, as 03:00:00.
  StoreVersion(LiveHistoryStamp(3, 29, 0, 59, 59), 1);
  StoreVersion(LiveHistoryStamp(3, 29, 1, 0, 0), 1);

  const std::optional<std::string> list = List();
  ASSERT_TRUE(list.has_value()) << test_support::Joined(log_);
  // History ids come from the table's identity, in the order stored.
  const std::string expected =
      "<history-list>"
      "<orders dkey=\"1\" id=\"{1}\" date=\"2026-01-10\" time=\"09:00:05\" author=\"2\" impersonate=\"1\" "
      "version=\"2.1&apos;b\" hist-label=\"first\" hist-date=\"2026-12-31\" hist-time=\"23:59:58\" "
      "hist-optionA=\"true\" hist-optionB=\"false\" hist-key=\"77\"/>"
      "<orders dkey=\"1\" id=\"{2}\" date=\"2026-02-01\" time=\"13:00:00\" author=\"1\" version=\"2.1&apos;b\"/>"
      "<orders dkey=\"1\" id=\"{3}\" date=\"2026-03-01\" time=\"07:00:00\" author=\"2\" version=\"2.1&apos;b\" "
      "hist-label=\"&lt;x a=&quot;1&quot;&gt;&amp;\"/>"
      "<orders dkey=\"1\" id=\"{4}\" date=\"2026-03-29\" time=\"01:59:59\" author=\"1\" version=\"2.1&apos;b\"/>"
      "<orders dkey=\"1\" id=\"{5}\" date=\"2026-03-29\" time=\"03:00:00\" author=\"1\" version=\"2.1&apos;b\"/>"
      "</history-list>";
  // The first id is asked for and not assumed. If it were 4, the mark {3} would become 6.
  const long first = QueryInt(archive_, u"SELECT min(__histid__)::integer FROM ht_orders");
  std::string filled = expected;
  for (int n = 1; n <= 5; ++n) {
    const std::string mark = "{" + std::to_string(n) + "}";
    // Each mark occurs once in the text, so replacing the first one found is enough.
    filled.replace(filled.find(mark), mark.size(), std::to_string(first + n - 1));
  }
  EXPECT_EQ(*list, filled);
}

TEST_F(LiveHistoryList, AFailingHistoryProcedureLeavesNoVersions) {
  // With a version stored, an empty list would be a wrong answer, so the test can't mistake a lost
  // error for an empty history.
  StoreVersion(LiveHistoryStamp(2, 1, 12, 0, 0), 1);
  // The procedure stays installed but its table is gone, so the call fails when it runs.
  Run(archive_, u"ALTER TABLE ht_orders RENAME TO ht_orders_gone");
  ASSERT_TRUE(archive_.ResetStatement(nullptr, false));
  EXPECT_EQ(List(), std::nullopt);
  EXPECT_TRUE(log_.Contains("ht_orders")) << test_support::Joined(log_);
  // The document made for the list has left the cache, so a later call starts with a fresh read
  // and not with an empty version map.
  EXPECT_EQ(cache_->Find(1), nullptr);
}

}  // namespace
}  // namespace vantorel

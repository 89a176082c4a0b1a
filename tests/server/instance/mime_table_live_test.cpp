// The MIME table against PostgreSQL, over the system table tblmimes and
// the procedures prgetmimes, praddmime and prdelmime as the schema generator
// writes them: additions, replacements and deletions keep the database and
// the table in step, and the start-up's load reads the stored pairs or seeds
// an empty database from the file in one transaction.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "database/ddl/sql_statement_list.h"
#include "database/odbc/db_connect_params.h"
#include "database/schema/existing_schema.h"
#include "database/schema/existing_schema_fill.h"
#include "definitions/definition_context.h"
#include "definitions/system_procedures/mime_procedures.h"
#include "definitions/system_tables/system_table_set.h"
#include "foundation/text/utf.h"
#include "instance/stored_mimes.h"
#include "scratch_database.h"
#include "server/instance/mime_routines.h"
#include "server/instance/mime_table.h"
#include "server_core/settings/server_settings.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

using Pairs = std::map<std::string, std::string>;

// tblmimes as the system tables declare it, extensions unique in any letter
// case. The test adds what lets it watch the database: a type without a
// slash breaks a check, so an insert can fail on purpose; each row notes its
// (top-level) transaction, and every insert that reached the table draws a
// number that no rollback gives back.
constexpr char16_t kCreateSequence[] = u"CREATE SEQUENCE public.tblmimes_inserts";
constexpr char16_t kCreateTable[] =
    u"CREATE TABLE public.tblmimes (ext character varying(128) NOT NULL PRIMARY KEY, ct character varying(512) "
    u"NULL)";
// The primary key compares exact letters, so 'PDF' and 'pdf' could both be stored under it alone;
// the unique index over lower(ext) refuses the second.
constexpr char16_t kCreateIndex[] = u"CREATE UNIQUE INDEX ci_tblmimes_ext ON public.tblmimes (lower(ext))";
// Runs after the sequence exists, because the default of n names it. PostgreSQL fills in defaults
// before it tests the check, so a row refused for its type, such as 'no-slash', has drawn its
// number too.
constexpr char16_t kWatchTable[] =
    u"ALTER TABLE public.tblmimes ADD CHECK (ct LIKE '%/%'), ADD COLUMN tx bigint NOT NULL DEFAULT txid_current(), "
    u"ADD COLUMN n bigint NOT NULL DEFAULT nextval('tblmimes_inserts')";

// A row of this table keeps its extension from being deleted.
constexpr char16_t kHoldPdf[] =
    u"CREATE TABLE mime_holds (ext character varying(128) REFERENCES tblmimes (ext)); INSERT INTO mime_holds "
    u"VALUES ('pdf')";
// The holding table goes first: while its foreign key points at 'pdf', the DELETE would be
// refused. IF EXISTS is needed because just one case creates it. The sequence is not reset, so
// insert counts must be taken as differences.
constexpr char16_t kEmpty[] = u"DROP TABLE IF EXISTS mime_holds; DELETE FROM tblmimes";

class LiveMimeTable : public test_support::ScratchDatabase {
 protected:
  void SetUp() override {
    ScratchDatabase::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone; without this
    // line the statements below would still run, without the database they need.
    if (IsSkipped() || HasFatalFailure()) return;
    Run(db_, kCreateSequence);
    Run(db_, kCreateTable);
    Run(db_, kCreateIndex);
    Run(db_, kWatchTable);
    // The procedures the generator writes for an empty database.
    ServerSettings settings(SettingsSource{&settings_log_, "/nonexistent-vantorel-test/", "absent", false});
    DefinitionContext context(settings, log_);
    ExistingSchema snapshot;
    ASSERT_TRUE(ExistingSchemaFill().Fill(snapshot, kDialectPostgreSql));
    const std::unique_ptr<SystemTableSet> tables = BuildSystemTableSet(snapshot, snapshot, {}, UsersTableName{});
    SqlStatementList procedures;
    // The writer only collects statement texts in `procedures`; the procedures exist in the
    // database once the loop below has run each text.
    ProcedureWriter writer(context, *tables, snapshot, procedures);
    ASSERT_TRUE(GenerateMimeProcedures(writer));
    for (const std::u16string& text : procedures) Run(db_, text.c_str());
  }

  // Puts rows in with plain SQL, past the MimeTable and its procedures. The texts are pasted
  // between single quotes, so a pair must not contain one. These rows draw sequence numbers as
  // well.
  void Store(const Pairs& pairs) {
    for (const auto& [extension, type] : pairs) {
      std::string insert = "INSERT INTO tblmimes (ext, ct) VALUES ('";
      insert += extension;
      insert += "', '";
      insert += type;
      insert += "')";
      Run(db_, NSquemot::ToUtf16(insert).c_str());
    }
  }

  Pairs Stored() { return StoredMimes(db_, &log_); }

  // Copies the entries into a sorted map of UTF-8 strings, so a comparison with the expected pairs
  // depends neither on the table's own order nor on shared texts.
  static Pairs Contents(const MimeTable& table) {
    Pairs pairs;
    for (const auto& [extension, type] : table.Entries()) pairs.emplace(NSquemot::ToUtf8(extension), *type);
    return pairs;
  }

  // Takes what the settings report, so that it does not mix with log_, whose texts the tests
  // check.
  test_support::CapturedLog settings_log_;
  test_support::TemporaryDirectory directory_;
};

TEST_F(LiveMimeTable, ChangesKeepDatabaseAndTableInStep) {
  using Change = std::function<bool(MimeTable&, Database&, GeneralLog*)>;
  struct Case {
    const char* name;
    Pairs loaded;           // in the database before the table is loaded
    // Makes the two sides differ, which shows where a call looked. After the drift to
    // 'application/x-drift', adding application/pdf again answers false and the drifted row stays:
    // the table's own pair decided, and nothing was written.
    const char16_t* drift;  // changes the database behind the table's back
    Change change;
    // False stands both for "nothing to change" and for a refusal by the database, and deleting an
    // extension the table lacks answers true, so the answer tells little without the two expected
    // contents below.
    bool answer;
    Pairs table;
    Pairs database;
  };
  const Pairs pdf{{"pdf", "application/pdf"}};
  const Case cases[] = {
      {"the same type again writes nothing",
       pdf,
       u"UPDATE tblmimes SET ct = 'application/x-drift'",
       [](MimeTable& t, Database& d, GeneralLog* l) { return t.AddMimeType(d, l, "application/pdf", u"PDF", true); },
       false,
       pdf,
       {{"pdf", "application/x-drift"}}},
      {"an existing extension without replace", pdf, nullptr,
       [](MimeTable& t, Database& d, GeneralLog* l) { return t.AddMimeType(d, l, "text/plain", u"pdf", false); }, false,
       pdf, pdf},
      {"replace with another type",
       pdf,
       nullptr,
       [](MimeTable& t, Database& d, GeneralLog* l) { return t.AddMimeType(d, l, "application/x-pdf", u"Pdf", true); },
       true,
       {{"pdf", "application/x-pdf"}},
       {{"pdf", "application/x-pdf"}}},
      {"a replacement the database refuses keeps the old pair", pdf, nullptr,
       [](MimeTable& t, Database& d, GeneralLog* l) { return t.AddMimeType(d, l, "no-slash", u"pdf", true); }, false,
       pdf, pdf},
      {"a new extension is stored lower-case",
       {},
       nullptr,
       [](MimeTable& t, Database& d, GeneralLog* l) { return t.AddMimeType(d, l, "text/plain", u"TXT", false); },
       true,
       {{"txt", "text/plain"}},
       {{"txt", "text/plain"}}},
      {"deleting an extension not in the table",
       {},
       u"INSERT INTO tblmimes (ext, ct) VALUES ('zip', 'application/zip')",
       [](MimeTable& t, Database& d, GeneralLog* l) { return t.DeleteMimeType(d, l, u"zip"); },
       true,
       {},
       {{"zip", "application/zip"}}},
      {"deleting in capitals",
       pdf,
       nullptr,
       [](MimeTable& t, Database& d, GeneralLog* l) { return t.DeleteMimeType(d, l, u"PDF"); },
       true,
       {},
       {}},
      {"a deletion the database refuses keeps the pair", pdf, kHoldPdf,
       [](MimeTable& t, Database& d, GeneralLog* l) { return t.DeleteMimeType(d, l, u"pdf"); }, false, pdf, pdf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Run(db_, kEmpty);
    Store(c.loaded);
    MimeTable table;
    ASSERT_TRUE(table.LoadMimeTypesFromDb(log_, &db_));
    // Fixes the starting point before the drift; otherwise a faulty load could pass for an effect
    // of the change.
    ASSERT_EQ(Contents(table), c.loaded);
    // Must come after the load, which would otherwise read the drifted rows and leave table and
    // database equal.
    if (c.drift != nullptr) Run(db_, c.drift);
    EXPECT_EQ(c.change(table, db_, &log_), c.answer);
    EXPECT_EQ(Contents(table), c.table);
    EXPECT_EQ(Stored(), c.database);
  }
}

TEST_F(LiveMimeTable, AddedTypeSharesTheTextOfItsKind) {
  Store({{"jpg", "image/jpeg"}});
  MimeTable table;
  ASSERT_TRUE(table.LoadMimeTypesFromDb(log_, &db_));
  ASSERT_TRUE(table.AddMimeType(db_, &log_, "image/jpeg", u"jpeg", false));
  // Compares addresses, not texts: a second copy of "image/jpeg" would fail here although it reads
  // the same.
  EXPECT_EQ(table.FindMimeType(u"jpeg").get(), table.FindMimeType(u"jpg").get());
}

TEST_F(LiveMimeTable, StartUpLoadReadsTheStoredPairsOrSeedsAnEmptyDatabase) {
  struct Case {
    const char* name;
    Pairs stored;
    const char* file;  // null: no file
    // May differ from `database`: when an insert fails, the table still serves all three pairs of
    // the file while the database keeps none.
    Pairs table;
    Pairs database;
    std::vector<std::string> loaded;    // the details of 1000164
    std::vector<std::string> problems;  // the details of 1000163
    // In the failing case 2 is expected although no row remains: the refused row accounts for one
    // number, so another row had reached the table and was rolled back.
    long least_inserts;                 // rows that reached the table, kept or not
  };
  const Case cases[] = {
      {"stored pairs win over the file",
       {{"pdf", "application/pdf"}, {"jpg", "image/jpeg"}},
       "txt: text/plain\n",
       {{"pdf", "application/pdf"}, {"jpg", "image/jpeg"}},
       {{"pdf", "application/pdf"}, {"jpg", "image/jpeg"}},
       {"2"},
       {},
       0},
      {"an empty database takes the file's pairs",
       {},
       "# defaults\nPDF: application/pdf\ntxt: text/plain\ncss: text/css\n",
       {{"pdf", "application/pdf"}, {"txt", "text/plain"}, {"css", "text/css"}},
       {{"pdf", "application/pdf"}, {"txt", "text/plain"}, {"css", "text/css"}},
       {"3"},
       {},
       3},
      {"a failing insert leaves no row",
       {},
       "pdf: application/pdf\nodd: no-slash\ncss: text/css\n",
       {{"pdf", "application/pdf"}, {"odd", "no-slash"}, {"css", "text/css"}},
       {},
       {},
       {"Database insert failed"},
       2},
      {"no file", {}, nullptr, {}, {}, {}, {"No, empty or unreadable default MIME file"}, 0},
      {"a file of comments only", {}, "# nothing\n\n", {}, {}, {}, {"No, empty or unreadable default MIME file"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Run(db_, kEmpty);
    Store(c.stored);
    // Read after Store, so the stored rows are not counted. This call takes a number itself, and
    // so does the closing one: with 10 drawn here, three inserts take 11 to 13, the closing call
    // gets 14, and 14 - 10 - 1 = 3.
    const long drawn = QueryInt(db_, u"SELECT nextval('tblmimes_inserts')::integer");
    test_support::TemporaryDirectory directory;
    if (c.file != nullptr) directory.Write("MIMEs", c.file);
    test_support::CapturedLog log;
    MimeTable table;
    // The answer is true in every case, even without a file or after a failed insert; the outcome
    // shows in the contents and the logged details.
    EXPECT_TRUE(table.LoadAtStartUp(log, &db_, directory.path() + "/"));
    EXPECT_EQ(Contents(table), c.table);
    EXPECT_EQ(Stored(), c.database);
    EXPECT_EQ(log.Texts(kMsgMimeTypesLoaded), c.loaded);
    EXPECT_EQ(log.Texts(kMsgMimeTableProblem), c.problems);
    EXPECT_TRUE(log.Texts(1000083).empty());
    EXPECT_GE(QueryInt(db_, u"SELECT nextval('tblmimes_inserts')::integer") - drawn - 1, c.least_inserts);
  }
}

TEST_F(LiveMimeTable, SeededRowsAreWrittenInOneTransaction) {
  directory_.Write("MIMEs", "pdf: application/pdf\ntxt: text/plain\ncss: text/css\n");
  MimeTable table;
  ASSERT_TRUE(table.LoadAtStartUp(log_, &db_, directory_.path() + "/"));
  // Needed before the next check, since a single row would also give one distinct transaction.
  ASSERT_EQ(QueryInt(db_, u"SELECT count(*)::integer FROM tblmimes"), 3);
  // Each row took its transaction's number by default when inserted; three separately committed
  // inserts would give 3.
  EXPECT_EQ(QueryInt(db_, u"SELECT count(DISTINCT tx)::integer FROM tblmimes"), 1);
  // The counts run on the same connection and would see uncommitted rows too; depth 0 shows that
  // no transaction was left open.
  EXPECT_EQ(db_.transaction().depth, 0u);
}

TEST_F(LiveMimeTable, FailingReadIsReportedAsDatabaseError) {
  Store({{"pdf", "application/pdf"}});
  directory_.Write("MIMEs", "txt: text/plain\n");
  // The stored procedures stay but their table is gone, so the read fails instead of finding no
  // rows. A readable file is at hand, which shows that an error is not treated as an empty
  // database.
  Run(db_, u"ALTER TABLE tblmimes RENAME TO tblmimes_gone");
  MimeTable table;
  EXPECT_TRUE(table.LoadAtStartUp(log_, &db_, directory_.path() + "/"));
  EXPECT_EQ(log_.Texts(kMsgMimeTableProblem), std::vector<std::string>{"DB Error"});
  EXPECT_TRUE(log_.Contains("42P01"));  // the statement's own report
  EXPECT_EQ(table.Count(), 0u);         // the file is not used
  // Without a main connection the load fails the same way.
  test_support::CapturedLog log;
  // Uses a fresh log, because log_ already holds the same "DB Error" from the first load.
  EXPECT_TRUE(table.LoadAtStartUp(log, nullptr, directory_.path() + "/"));
  EXPECT_EQ(log.Texts(kMsgMimeTableProblem), std::vector<std::string>{"DB Error"});
}

}  // namespace
}  // namespace vantorel

// The MIME table against PostgreSQL, with minimal twins of prgetmimes,
// praddmime and prdelmime over a table of pairs: additions, replacements and
// deletions keep the database and the table in step, and the start-up's load
// reads the stored pairs or seeds an empty database from the file in one
// transaction.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "database/routines/routine_installer.h"
#include "foundation/text/utf.h"
#include "scratch_database.h"
#include "server/instance/mime_routines.h"
#include "server/instance/mime_table.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

using Pairs = std::map<std::string, std::string>;

// A type without a slash breaks the check, so an insert can fail on purpose.
// Each row notes its (top-level) transaction, and every insert that reached
// the table draws a number that no rollback gives back.
constexpr char16_t kCreateSequence[] = u"CREATE SEQUENCE public.tblmimes_inserts";
constexpr char16_t kCreateTable[] =
    u"CREATE TABLE public.tblmimes (ext text NOT NULL PRIMARY KEY, mime text NOT NULL CHECK (mime LIKE '%/%'), "
    u"tx bigint NOT NULL DEFAULT txid_current(), n bigint NOT NULL DEFAULT nextval('tblmimes_inserts'))";

constexpr std::u16string_view kGetMimes =
    u"  RETURN QUERY SELECT m.ext, m.mime FROM tblmimes m ORDER BY m.mime, m.ext;\n";

// A stored extension takes the new type.
constexpr std::u16string_view kAddMime =
    u"  INSERT INTO tblmimes AS m VALUES (praddmime.ext, praddmime.mime)\n"
    u"    ON CONFLICT ON CONSTRAINT tblmimes_pkey DO UPDATE SET mime = EXCLUDED.mime;\n";

// An extension without a row answers 1.
constexpr std::u16string_view kDeleteMime =
    u"  DELETE FROM tblmimes m WHERE m.ext = prdelmime.ext;\n"
    u"  GET DIAGNOSTICS removed = ROW_COUNT;\n"
    u"  IF removed = 0 THEN\n"
    u"    return_status := 1;\n"
    u"  END IF;\n";

class LiveMimeTable : public test_support::ScratchDatabase {
 protected:
  void SetUp() override {
    ScratchDatabase::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Run(db_, kCreateSequence);
    Run(db_, kCreateTable);
    ASSERT_TRUE(InstallRoutine(db_, &log_, GetMimesRoutine(), u"", kGetMimes, user_));
    ASSERT_TRUE(InstallRoutine(db_, &log_, AddMimeRoutine(), u"", kAddMime, user_));
    ASSERT_TRUE(InstallRoutine(db_, &log_, DeleteMimeRoutine(), u"  removed bigint;\n", kDeleteMime, user_));
  }

  void Store(const Pairs& pairs) {
    for (const auto& [extension, type] : pairs) {
      std::string insert = "INSERT INTO tblmimes (ext, mime) VALUES ('";
      insert += extension;
      insert += "', '";
      insert += type;
      insert += "')";
      Run(db_, NSquemot::ToUtf16(insert).c_str());
    }
  }

  Pairs Stored() {
    Pairs pairs;
    EXPECT_TRUE(db_.ExecDirect(&log_, u"SELECT ext || ':' || mime FROM tblmimes"));
    char16_t row[600] = {};
    SQLLEN indicator = 0;
    EXPECT_TRUE(db_.BindCol(&log_, 1, SQL_C_WCHAR, row, sizeof row, &indicator));
    while (db_.Fetch(&log_)) {
      const std::string text = NSquemot::ToUtf8(row);
      const size_t colon = text.find(':');
      pairs.emplace(text.substr(0, colon), text.substr(colon + 1));
    }
    EXPECT_TRUE(db_.ResetStatement(&log_, false));
    return pairs;
  }

  static Pairs Contents(const MimeTable& table) {
    Pairs pairs;
    for (const auto& [extension, type] : table.Entries()) pairs.emplace(NSquemot::ToUtf8(extension), *type);
    return pairs;
  }

  test_support::TemporaryDirectory directory_;
};

TEST_F(LiveMimeTable, ChangesKeepDatabaseAndTableInStep) {
  using Change = std::function<bool(MimeTable&, Database&, GeneralLog*)>;
  struct Case {
    const char* name;
    Pairs loaded;           // in the database before the table is loaded
    const char16_t* drift;  // changes the database behind the table's back
    Change change;
    bool answer;
    Pairs table;
    Pairs database;
  };
  const Pairs pdf{{"pdf", "application/pdf"}};
  const Case cases[] = {
      {"the same type again writes nothing",
       pdf,
       u"UPDATE tblmimes SET mime = 'application/x-drift'",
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
       u"INSERT INTO tblmimes (ext, mime) VALUES ('zip', 'application/zip')",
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
      {"a deletion the database refuses keeps the pair",
       pdf,
       u"DELETE FROM tblmimes",
       [](MimeTable& t, Database& d, GeneralLog* l) { return t.DeleteMimeType(d, l, u"pdf"); },
       false,
       pdf,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Run(db_, u"DELETE FROM tblmimes");
    Store(c.loaded);
    MimeTable table;
    ASSERT_TRUE(table.LoadMimeTypesFromDb(log_, &db_));
    ASSERT_EQ(Contents(table), c.loaded);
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
  EXPECT_EQ(table.FindMimeType(u"jpeg").get(), table.FindMimeType(u"jpg").get());
}

TEST_F(LiveMimeTable, StartUpLoadReadsTheStoredPairsOrSeedsAnEmptyDatabase) {
  struct Case {
    const char* name;
    Pairs stored;
    const char* file;  // null: no file
    Pairs table;
    Pairs database;
    std::vector<std::string> loaded;    // the details of 1000164
    std::vector<std::string> problems;  // the details of 1000163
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
    Run(db_, u"DELETE FROM tblmimes");
    Store(c.stored);
    const long drawn = QueryInt(db_, u"SELECT nextval('tblmimes_inserts')::integer");
    test_support::TemporaryDirectory directory;
    if (c.file != nullptr) directory.Write("MIMEs", c.file);
    test_support::CapturedLog log;
    MimeTable table;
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
  ASSERT_EQ(QueryInt(db_, u"SELECT count(*)::integer FROM tblmimes"), 3);
  EXPECT_EQ(QueryInt(db_, u"SELECT count(DISTINCT tx)::integer FROM tblmimes"), 1);
  EXPECT_EQ(db_.transaction().depth, 0u);
}

TEST_F(LiveMimeTable, FailingReadIsReportedAsDatabaseError) {
  Store({{"pdf", "application/pdf"}});
  directory_.Write("MIMEs", "txt: text/plain\n");
  Run(db_, u"ALTER TABLE tblmimes RENAME TO tblmimes_gone");
  MimeTable table;
  EXPECT_TRUE(table.LoadAtStartUp(log_, &db_, directory_.path() + "/"));
  EXPECT_EQ(log_.Texts(kMsgMimeTableProblem), std::vector<std::string>{"DB Error"});
  EXPECT_TRUE(log_.Contains("42P01"));  // the statement's own report
  EXPECT_EQ(table.Count(), 0u);         // the file is not used
  // Without a main connection the load fails the same way.
  test_support::CapturedLog log;
  EXPECT_TRUE(table.LoadAtStartUp(log, nullptr, directory_.path() + "/"));
  EXPECT_EQ(log.Texts(kMsgMimeTableProblem), std::vector<std::string>{"DB Error"});
}

}  // namespace
}  // namespace vantorel

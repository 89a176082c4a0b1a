// The file-store procedures on the live server, called through their
// descriptors: stored-file records, the references in the document tables
// of both databases, and the scan table. The documents keep references at
// every kind of site (file_store_model.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "database/statements/transaction_scope.h"
#include "definitions/sql_functions/sql_object_generation.h"
#include "definitions/system_procedures/file_store_procedures.h"
#include "file_store_model.h"
#include "server_core/settings/server_settings.h"
#include "system_procedure_live_fixture.h"

namespace vantorel {
namespace {

using test_support::CallResult;
using test_support::Row;
using test_support::RowSet;
using test_support::Value;
using Lines = std::vector<std::string>;

// A stem of 29 characters, and others.
const std::string kStem = "0000000001/0000000002/0000003";
// Differs from kStem in the last of its 29 characters, so a comparison that stopped one character
// short would take the two files for the same one.
const std::string kOther = "0000000001/0000000002/0000004";
const std::string kNew = "0000000009/0000000009/0000009";

// Sets up the main and the archive database with the same document tables, so that one call can be
// made against either. The helpers Main and Archive check that the call itself went through; the
// returned status and rows are left to the test.
class LiveFileStoreProcedures : public test_support::LiveSystemProcedures {
 protected:
  void SetUp() override {
    LiveSystemProcedures::SetUp();
    // A skip or a fatal failure in the base SetUp returns from that function alone, so it has to
    // be asked for here. The same goes for OpenArchive() below.
    if (IsSkipped() || HasFatalFailure()) return;
    OpenArchive();
    if (HasFatalFailure()) return;
    using test_support::UsersColumns;
    Run(db_, (u"CREATE TABLE rt_users (" + UsersColumns(u"pdk", false) + u")").c_str());
    Run(archive_, (u"CREATE TABLE rt_users (" + UsersColumns(u"__histid__", false) + u")").c_str());
    // The tables have to exist before Pass(), since the indexes on their reference columns can be
    // created only on existing tables. Their columns must match the types that FileSiteTypes adds
    // below.
    for (const char16_t* table : test_support::kFileSiteTables) {
      Run(db_, table);
      Run(archive_, table);
    }
    model_ = std::make_unique<test_support::SystemProcedureModel>(test_support::UsersShape::kDocuments, false);
    test_support::FileSiteTypes(model_->test()).AddAll();
    // Pass() returns true when it had something to install, as it must on databases that have just
    // been set up. The first test relies on a second call returning false.
    ASSERT_TRUE(Pass()) << test_support::Joined(log_);
    InstallMainViews();
  }

  // The main database's _files view, which prundelstf reads.
  void InstallMainViews() {
    ExistingSchema main;
    ASSERT_TRUE(ReadSchema(db_, &log_, main));
    ASSERT_TRUE(main.BuildIndex());
    ASSERT_TRUE(db_.ResetStatement(&log_, false));
    RoleCatalog& catalog = model_->catalog();
    // Drops what the pass before left in the catalog, so that the list walked below holds the
    // texts of this generation.
    catalog.Clear();
    bool changed = false;
    ASSERT_TRUE(GenerateMainViews(catalog, *set_, main, user_, changed)) << test_support::Joined(log_);
    // The others read the SQL functions, which these databases lack.
    for (const std::u16string& text : catalog.main_lists().views) {
      // The space after _files is part of the match: without it, a view whose name merely begins
      // with _files would be created as well.
      if (text.rfind(u"CREATE OR REPLACE VIEW _files ", 0) == 0) Run(db_, text.c_str());
    }
  }

  CallResult Main(std::u16string_view name, const std::vector<Value>& arguments) {
    const RoutineDescriptor* routine = FileStoreRoutine(name);
    EXPECT_NE(routine, nullptr);
    CallResult result = CallMain(*routine, arguments);
    EXPECT_TRUE(result.ok) << NSquemot::ToUtf8(name) << "\n" << test_support::Joined(log_);
    return result;
  }
  CallResult Archive(std::u16string_view name, const std::vector<Value>& arguments) {
    CallResult result = CallArchive(*FileStoreRoutine(name), arguments);
    EXPECT_TRUE(result.ok) << NSquemot::ToUtf8(name) << "\n" << test_support::Joined(log_);
    return result;
  }

  // Every row of `sql`, its columns joined by "|" ("NULL" for NULL).
  static Lines Rows(Database& database, const std::u16string& sql) {
    // The rows are read into strings before the statement is reset, so the result stays valid
    // while the next query runs on the same connection.
    EXPECT_TRUE(database.ExecDirect(nullptr, sql.c_str()));
    const RowSet rows = test_support::ReadRows(database);
    (void)database.ResetStatement(nullptr, false);
    return Joined(rows);
  }
  // Hides test_support::Joined inside the class, which is why the calls that join the log are
  // written with their namespace.
  static Lines Joined(const RowSet& rows) {
    Lines lines;
    for (const Row& row : rows) {
      std::string line;
      // A row of 1 and NULL becomes "1|NULL". A NULL value and the text 'NULL' look the same in
      // the result.
      for (std::size_t i = 0; i < row.size(); ++i) line += (i == 0 ? "" : "|") + row[i].value_or("NULL");
      lines.push_back(line);
    }
    return lines;
  }
  static std::u16string U(const std::string& text) { return NSquemot::ToUtf16(text); }

  // Records made here share size 100 and crc 7, so two of them count as equal files, and they were
  // first stored two days ago, which is past the one-day limit for optimisation. Extra columns and
  // values are appended as they are and must begin with a comma.
  void AddStored(const std::string& name, const std::string& extra_columns = "", const std::string& extra_values = "") {
    Run(db_, U("INSERT INTO tblfilestat (name, size, crc, first, last, hits, sid, vod" + extra_columns + ") VALUES ('" +
               name + "', 100, 7, LOCALTIMESTAMP - interval '2 days', LOCALTIMESTAMP, 0, 1, 0" + extra_values + ")")
                 .c_str());
  }
};

TEST_F(LiveFileStoreProcedures, StoredFilesAreFoundByTheirStemAndCountTheirReads) {
  EXPECT_FALSE(Pass());  // the second start queues nothing
  EXPECT_EQ(Main(u"praddstfile", {kStem + ".pdf", "100", "7", "1"}).status, 0);
  // A new record starts with no hits, the highest BigInt as its vod, and opt and deleted unset.
  EXPECT_EQ(Rows(db_, u"SELECT name, size, crc, hits, sid, vod, opt::integer, deleted FROM tblfilestat"),
            Lines{kStem + ".pdf|100|7|0|1|9223372036854775807|NULL|NULL"});
  struct Case {
    std::string asked;
    Lines rows;
  };
  const Lines found = {"1|100|7|" + kStem + ".pdf"};
  // The stored name comes back whatever extension was asked for, because the first 29 characters
  // decide. kOther has a different stem and must give an empty set, not an error.
  const std::vector<Case> cases = {
      {kStem + ".pdf", found}, {kStem + ".txt", found}, {kStem, found}, {kStem + "-longer-than-a-stem", found},
      {kOther + ".pdf", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    const CallResult result = Main(u"prgetstfile", {c.asked});
    EXPECT_EQ(result.status, 0);
    ASSERT_EQ(result.sets.size(), 1U);
    EXPECT_EQ(Joined(result.sets[0]), c.rows);
  }
  // Four of the five calls found the record and each added one hit; the call for kOther added
  // none.
  EXPECT_EQ(QueryInt(db_, u"SELECT hits FROM tblfilestat"), 4);
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*) FROM tblfilestat WHERE last > LOCALTIMESTAMP - interval '1 minute'"), 1);

  // Reading the size clears a deletion mark.
  EXPECT_EQ(Main(u"prmdelstfile", {kStem + ".pdf"}).status, 0);
  // The mark sets opt as well as deleted, hence 1 for both.
  EXPECT_EQ(Rows(db_, u"SELECT opt::integer, (deleted IS NOT NULL)::integer FROM tblfilestat"), Lines{"1|1"});
  // Asked for by the bare stem, although the record is stored with .pdf.
  const CallResult size = Main(u"prgetstfsize", {kStem});
  ASSERT_EQ(size.sets.size(), 1U);
  EXPECT_EQ(Joined(size.sets[0]), Lines{"100"});
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*) FROM tblfilestat WHERE deleted IS NULL"), 1);
}

TEST_F(LiveFileStoreProcedures, WithoutExtensionsNamesAreStoredAndMatchedWhole) {
  model_->settings().SetFlag(flag::no_file_extension, true);
  // The setting is written into the texts of the procedures, so it takes effect only after another
  // pass, which must return true because it redefines some of them.
  ASSERT_TRUE(Pass()) << test_support::Joined(log_);
  const std::string long_name = kStem + "abcdef";  // 35 characters
  EXPECT_EQ(Main(u"praddstfile", {long_name, "10", "1", "1"}).status, 0);
  // The name of 35 characters is cut to its first 29 when it is stored, and a search for the long
  // name is cut in the same way and finds it.
  EXPECT_EQ(Rows(db_, u"SELECT name FROM tblfilestat"), Lines{kStem});
  EXPECT_EQ(Joined(Main(u"prgetstfile", {long_name}).sets.at(0)), Lines{"1|10|1|" + kStem});
  // A name of 20 characters is not taken as the beginning of a longer one, so it finds nothing.
  EXPECT_TRUE(Main(u"prgetstfile", {kStem.substr(0, 20)}).sets.at(0).empty());
}

// Names that carry an extension are found, listed and cut at their first
// dot; a name without one is left as it is.
TEST_F(LiveFileStoreProcedures, ExtensionsAreFoundAndRemoved) {
  for (const char* name : {"a.pdf", "b", "c.tar.gz"}) AddStored(name);
  // Two of the names have an extension, but prhasstext answers with a single row: it tells whether
  // there is one, while prgetstext lists them both.
  EXPECT_EQ(Main(u"prhasstext", {}).sets.at(0).size(), 1U);
  EXPECT_EQ(Main(u"prgetstext", {}).sets.at(0).size(), 2U);
  // "A.PDF" has to reach the record a.pdf, so the name is matched without regard to case.
  for (const char* name : {"A.PDF", "b", "c.tar.gz"}) (void)Main(u"prdelstext", {name});
  EXPECT_EQ(Rows(db_, u"SELECT name FROM tblfilestat ORDER BY name"), (Lines{"a", "b", "c"}));
  EXPECT_TRUE(Main(u"prhasstext", {}).sets.at(0).empty());
  // Cutting the names does not count as a change. The list stays empty until prupdstfile gives b a
  // new size and crc.
  EXPECT_TRUE(Main(u"prhasstchng", {}).sets.at(0).empty());
  EXPECT_EQ(Main(u"prupdstfile", {"b", "5", "6"}).status, 0);
  EXPECT_EQ(Joined(Main(u"prhasstchng", {}).sets.at(0)), Lines{"b"});
}

TEST_F(LiveFileStoreProcedures, AStoreThatHoldsARecordIsNotDeleted) {
  for (const char* sid : {"1", "2"}) {
    EXPECT_EQ(
        Main(u"praddstore", {sid, "Store", "/files", "2024-01-01 00:00:00", "2024-01-01 00:00:00", "0", "0"}).status,
        0);
  }
  EXPECT_EQ(Main(u"prsavestore", {"2", "Second", "/other", "2024-02-01 00:00:00", "5", "9"}).status, 0);
  // AddStored puts the record in store 1, so store 2 is the one that can be deleted.
  AddStored(kStem);
  struct Case {
    const char* sid;
    int32_t status;
    long stores_left;
  };
  // The refused deletion comes first: status 1 with both stores still there, then status 0 with
  // one left.
  for (const Case& c : {Case{"1", 1, 2}, Case{"2", 0, 1}}) {
    EXPECT_EQ(Main(u"prdelstore", {c.sid}).status, c.status) << c.sid;
    EXPECT_EQ(QueryInt(db_, u"SELECT count(*) FROM tblstores"), c.stores_left);
  }
  const CallResult stores = Main(u"prgetstores", {});
  // Two result sets: first the name of a stored file, then the stores that are left.
  ASSERT_EQ(stores.sets.size(), 2U);
  EXPECT_EQ(Joined(stores.sets[0]), Lines{kStem});
  ASSERT_EQ(stores.sets[1].size(), 1U);
  EXPECT_EQ(stores.sets[1][0].at(1), "Store");
}

TEST_F(LiveFileStoreProcedures, OptimisationCandidatesAndTheirPrevention) {
  const std::string a = kStem;
  const std::string b = kOther;
  struct Case {
    const char* what;
    std::string a_extra;  // column assignments of the second UPDATE
    std::string b_extra;
    bool upload_of_b;
    Lines names;
  };
  // Both files start as a valid pair and a case changes as little as it needs. When b drops out, a
  // has no equal file left, so the expected list is empty and does not hold a alone.
  const std::vector<Case> cases = {
      {"a pair not optimised", "", "", false, {a, b}},
      {"all equal files optimised", "opt = true", "opt = true", false, {}},
      {"one optimised, one changed", "opt = true", "opt = false", false, {a, b}},
      {"the second younger than a day", "", "first = LOCALTIMESTAMP", false, {}},
      {"the second an upload still pending", "", "", true, {}},
      {"the second deleted", "", "deleted = LOCALTIMESTAMP", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both tables are emptied for each case; otherwise the pending upload of b would still block
    // the pair in the case after it.
    Run(db_, u"DELETE FROM tblfilestat");
    Run(db_, u"DELETE FROM tblfiles");
    AddStored(a);
    AddStored(b);
    if (!c.a_extra.empty()) Run(db_, U("UPDATE tblfilestat SET " + c.a_extra + " WHERE name = '" + a + "'").c_str());
    if (!c.b_extra.empty()) Run(db_, U("UPDATE tblfilestat SET " + c.b_extra + " WHERE name = '" + b + "'").c_str());
    if (c.upload_of_b) {
      EXPECT_EQ(Main(u"praddfile", {b, "1", "2024-01-01 00:00:00", "b.txt", "0"}).status, 0);
    }
    const CallResult candidates = Main(u"prgetstopt", {});
    Lines names;
    for (const Row& row : candidates.sets.at(0)) names.push_back(row.at(1).value_or("NULL"));
    EXPECT_EQ(names, c.names);
  }

  // Prevention: set, cleared to 0 (still prevented), reset to NULL.
  Run(db_, u"DELETE FROM tblfiles");
  // The last case left b marked as deleted. This makes the two files a valid pair again before the
  // steps begin.
  Run(db_, u"UPDATE tblfilestat SET opt = NULL, deleted = NULL, first = LOCALTIMESTAMP - interval '2 days'");
  struct Step {
    const char* what;
    std::u16string_view procedure;
    std::vector<Value> arguments;
    std::string state;  // prevent state and opt of b
    std::size_t candidates;
  };
  // The steps work on the same row one after the other, so their order matters. Clearing puts
  // 1900-01-01 into prevent, which still blocks b, and sets opt to 0. The reset removes the date
  // and leaves that 0, and both files are candidates again.
  const std::vector<Step> steps = {
      {"prevented", u"prsetstprev", {b, "1"}, "now|NULL", 0},
      {"cleared", u"prsetstprev", {b, "0"}, "zero|0", 0},
      {"reset", u"prresetstprev", {}, "NULL|0", 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(Main(step.procedure, step.arguments).status, 0);
    // The time written by the procedure cannot be known beforehand, so the query reduces prevent
    // to one of three words.
    EXPECT_EQ(Rows(db_, U("SELECT CASE WHEN prevent IS NULL THEN 'NULL' WHEN prevent = '1900-01-01' THEN 'zero' "
                          "ELSE 'now' END, coalesce(opt::integer::text, 'NULL') FROM tblfilestat WHERE name = '" +
                          b + "'")),
              Lines{step.state});
    EXPECT_EQ(Main(u"prgetstopt", {}).sets.at(0).size(), step.candidates);
  }
}

TEST_F(LiveFileStoreProcedures, UseScoresAreTruncatedAndCapped) {
  // Dates at noon, so that the day counts hold whenever the test runs.
  const std::string noon = "date_trunc('day', LOCALTIMESTAMP) + interval '12 hours'";
  struct Case {
    const char* name;
    std::string first;
    std::string last;
    const char* hits;
    const char* vod;
  };
  // The figures for b fit 10 * 10^10 / (5 * 5) = 4000000000, with five days from first to last and
  // five more until today. With c there are no full days to divide by, and the score must come out
  // as 0 and not as an error.
  const std::vector<Case> cases = {
      // Read only on the day it was stored, three days ago: 2 * 10^10 / 3.
      {"a", noon + " - interval '3 days'", noon + " - interval '3 days'", "2", "6666666666"},
      {"b", noon + " - interval '10 days'", noon + " - interval '5 days'", "10", "4000000000"},
      {"c", noon, noon, "0", "0"},
      // Far beyond what BigInt arithmetic would hold: capped.
      {"d", noon, noon, "9223372036854775000", "9223372036854775807"},
  };
  for (const Case& c : cases) {
    Run(db_, U(std::string("INSERT INTO tblfilestat (name, size, crc, first, last, hits, sid, vod) VALUES ('") +
               c.name + "', 1, 1, " + c.first + ", " + c.last + ", " + c.hits + ", 1, 0)")
                 .c_str());
  }
  EXPECT_EQ(Main(u"prcountvod", {}).status, 0);
  Lines expected;
  // The cases are named a to d in order, so the sorted query returns them in the order of the
  // table above.
  for (const Case& c : cases) expected.push_back(std::string(c.name) + "|" + c.vod);
  EXPECT_EQ(Rows(db_, u"SELECT name, vod FROM tblfilestat ORDER BY name"), expected);
}

TEST_F(LiveFileStoreProcedures, ExpiredUploadsByAgeAndBySystemFlag) {
  struct Case {
    const char* name;
    const char* sys;
    const char* age;
    bool expired;
  };
  // The caller's limit is one hour, which decides for "old" and "recent". Uploads with the system
  // flag have a shorter limit: 700 seconds is well under an hour and still counts as expired,
  // while 100 seconds does not.
  const std::vector<Case> cases = {
      {"old", "0", "2 hours", true},
      {"recent", "0", "30 minutes", false},
      {"system", "1", "700 seconds", true},
      {"fresh-system", "1", "100 seconds", false},
  };
  Lines expected;
  for (const Case& c : cases) {
    AddStored(c.name);
    Run(db_, U(std::string("INSERT INTO tblfiles (name, uid, dt, filename, sys) VALUES ('") + c.name +
               "', 1, LOCALTIMESTAMP - interval '" + c.age + "', 'x', " + (c.sys[0] == '1' ? "true" : "false") + ")")
                 .c_str());
    if (c.expired) expected.push_back(std::string("1|") + c.name);
  }
  // The limit is computed by the server, whose clock also wrote the dt values, so a difference
  // between the two machines cannot shift a case.
  const std::string th = Rows(db_, u"SELECT to_char(LOCALTIMESTAMP - interval '1 hour', 'YYYY-MM-DD HH24:MI:SS')")[0];
  CallResult result = Main(u"prgetsttfile", {th});
  Lines rows = Joined(result.sets.at(0));
  // Both lists are sorted because the order of the rows is not part of what is tested.
  std::sort(rows.begin(), rows.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(rows, expected);
  // The upload table's own procedures.
  EXPECT_EQ(Joined(Main(u"prtestfile", {"OLD", "1"}).sets.at(0)), Lines{"x"});
  // Status 1 goes with a deleted row here: the four uploads become the three counted next.
  EXPECT_EQ(Main(u"prdelfile", {"old", "1"}).status, 1);
  EXPECT_EQ(Main(u"prgetfiles", {}).sets.at(0).size(), 3U);
  // This one removes the upload record by its name alone and returns 0, which leaves two of the
  // three.
  EXPECT_EQ(Main(u"prdelsttfile", {"recent"}).status, 0);
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*) FROM tblfiles"), 2);
}

// References in both databases: renamed by stem or exactly, virtual ones
// converted.
TEST_F(LiveFileStoreProcedures, ReferencesAreRenamedAndConvertedInBothDatabases) {
  // The document tables hold the prefix "files/" in front of the stem, while the procedures are
  // called with names that lack it.
  const std::string old_ref = "files/" + kStem;
  // Rows 1 and 2 of the add-on table differ in their kind alone, so a rename that ignored the kind
  // would change both. The second bookmark has its kind in capitals, to show that the conversion
  // does not depend on case.
  const std::u16string inserts[] = {
      U("INSERT INTO rt_doc_xc_add (psk, ref, typ) VALUES (1, '" + old_ref + ".pdf', 'file'), (2, '" + old_ref +
        ".pdf', 'virt'), (3, '" + old_ref + ".txt', 'file')"),
      U("INSERT INTO rt_doc_files (psk, document) VALUES (1, '" + old_ref + ".pdf'), (2, NULL)"),
      U("INSERT INTO rt_xishd (pdk, bkmprp_rfrn, bkmprp_type) VALUES (1, 'files/" + kOther +
        ".pdf', 'file'), (2, 'files/x', 'VIRT')")};
  // The same rows go into both databases, as each procedure is called in both and must give the
  // same result.
  for (Database* database : {&db_, &archive_}) {
    for (const std::u16string& insert : inserts) Run(*database, insert.c_str());
  }
  Run(db_, U("INSERT INTO tblfiles (name, uid, dt, filename, sys) VALUES ('" + kStem +
             ".tmp', 1, LOCALTIMESTAMP, 'u', "
             "false)")
               .c_str());
  // The three tables are joined into one list whose first column is a letter for the table and the
  // key, so ORDER BY 1 gives a fixed order from a1 to x2.
  const std::u16string references =
      u"SELECT 'a' || psk, ref, typ FROM rt_doc_xc_add UNION ALL SELECT 'f' || psk, coalesce(document, 'NULL'), '' "
      u"FROM rt_doc_files UNION ALL SELECT 'x' || pdk, bkmprp_rfrn, bkmprp_type FROM rt_xishd ORDER BY 1";
  struct Step {
    const char* what;
    std::u16string_view procedure;
    std::vector<Value> arguments;
    Lines references;
  };
  const std::string new_ref = "files/" + kNew;
  // Each step starts from the result of the one before. By stem, the extensions .doc and .any of
  // the arguments are ignored, and .pdf and .txt stay as they were. The exact rename then moves
  // back the .txt reference alone, although a1 and f1 have the same stem.
  const std::vector<Step> steps = {
      {"by stem, keeping the extension",
       u"prchngstfile",
       {kStem + ".doc", kNew + ".any"},
       {"a1|" + new_ref + ".pdf|file", "a2|" + old_ref + ".pdf|virt", "a3|" + new_ref + ".txt|file",
        "f1|" + new_ref + ".pdf|", "f2|NULL|", "x1|files/" + kOther + ".pdf|file", "x2|files/x|VIRT"}},
      {"exactly",
       u"prchngstfilee",
       {kNew + ".txt", kStem + ".txt"},
       {"a1|" + new_ref + ".pdf|file", "a2|" + old_ref + ".pdf|virt", "a3|" + old_ref + ".txt|file",
        "f1|" + new_ref + ".pdf|", "f2|NULL|", "x1|files/" + kOther + ".pdf|file", "x2|files/x|VIRT"}},
      {"virtual references",
       u"prchngstvirt",
       {},
       {"a1|" + new_ref + ".pdf|file", "a2|" + old_ref + ".pdf|file", "a3|" + old_ref + ".txt|file",
        "f1|" + new_ref + ".pdf|", "f2|NULL|", "x1|files/" + kOther + ".pdf|file", "x2|files/x|file"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(Main(step.procedure, step.arguments).status, 0);
    EXPECT_EQ(Archive(step.procedure, step.arguments).status, 0);
    EXPECT_EQ(Rows(db_, references), step.references);
    EXPECT_EQ(Rows(archive_, references), step.references);
  }
  // The main database renamed the upload by its stem too.
  EXPECT_EQ(Rows(db_, u"SELECT name FROM tblfiles"), Lines{kNew + ".tmp"});
}

// The renames find a file's references through the expression index of
// each reference column in both databases, not by scanning the tables: with
// scans priced out, every column's index is read in the calling transaction.
TEST_F(LiveFileStoreProcedures, RenamesSearchEveryReferenceColumnByItsIndex) {
  // 35 is the length of the prefix "files/", 6, plus the 29 characters of the stem. The names are
  // listed in the order the query sorts them.
  const Lines indexes = {"ci_rt_doc_cover_35", "ci_rt_doc_files_document_35", "ci_rt_doc_xc_add_ref_35",
                         "ci_rt_xishd_bkmprp_rfrn_35"};
  // This function counts the scans of the current transaction, so an index appears here only if
  // the call just made has read it.
  const std::u16string used =
      u"SELECT relname FROM pg_class WHERE relkind = 'i' AND relname LIKE 'ci_rt_%' AND "
      u"pg_stat_get_xact_numscans(oid) > 0 ORDER BY 1";
  for (Database* database : {&db_, &archive_}) {
    TransactionScope transaction(*database, &log_, true);
    // The tables are empty in this test, so the planner would otherwise be free to prefer a plain
    // scan. SET LOCAL ends with the transaction and leaves the connection as it was.
    Run(*database, u"SET LOCAL enable_seqscan = off");
    const CallResult result =
        test_support::Call(*database, &log_, *FileStoreRoutine(u"prchngstfile"), {kStem + ".pdf", kNew});
    EXPECT_TRUE(result.ok) << test_support::Joined(log_);
    EXPECT_EQ(result.status, 0);
    // Has to be read before the commit, since the counters belong to the open transaction.
    EXPECT_EQ(Rows(*database, used), indexes);
    EXPECT_TRUE(transaction.Commit());
  }
}

TEST_F(LiveFileStoreProcedures, EachSizeProcedureFillsOnlyItsRows) {
  struct Case {
    std::u16string_view procedure;
    // The procedure ending in n fills sizes that are NULL, the one ending in z those that are 0.
    // prchngstsize fills those of files whose opt is false and then sets opt to NULL.
    // prchngstsizes corrects every differing size, the stale 5 included. The virtual reference a4
    // gets no size from any of them.
    Lines sizes;  // the add-on rows, the file row, then the opt of the changed file
  };
  // a1 NULL, a2 0, a3 stale, a4 virtual; f1 the file field; x1 the bookmark.
  const std::vector<Case> cases = {
      {u"prchngstsizesn", {"a1|100", "a2|0", "a3|5", "a4|NULL", "f1|200", "x1|0", "opt 0"}},
      {u"prchngstsizesz", {"a1|NULL", "a2|200", "a3|5", "a4|NULL", "f1|NULL", "x1|300", "opt 0"}},
      {u"prchngstsize", {"a1|100", "a2|0", "a3|5", "a4|NULL", "f1|NULL", "x1|0", "opt NULL"}},
      {u"prchngstsizes", {"a1|100", "a2|200", "a3|300", "a4|NULL", "f1|200", "x1|300", "opt 0"}},
  };
  // The stored sizes are 100 for a, 200 for b and 300 for c, so a size in the result shows which
  // file it came from.
  const std::string a = kStem;
  const std::string b = kOther;
  const std::string c = kNew;
  // The first file is stored as .pdf and referenced as .doc, so its size can be found only by the
  // stem.
  const std::u16string inserts[] = {
      U("INSERT INTO tblfilestat (name, size, crc, first, last, hits, sid, vod, opt) VALUES ('" + a +
        ".pdf', 100, 1, LOCALTIMESTAMP, LOCALTIMESTAMP, 0, 1, 0, false), ('" + b +
        "', 200, 1, LOCALTIMESTAMP, LOCALTIMESTAMP, 0, 1, 0, NULL), ('" + c +
        "', 300, 1, LOCALTIMESTAMP, LOCALTIMESTAMP, 0, 1, 0, NULL)"),
      U("INSERT INTO rt_doc_xc_add (psk, ref, typ, size) VALUES (1, 'files/" + a + ".doc', 'file', NULL), (2, 'files/" +
        b + "', 'file', 0), (3, 'files/" + c + "', 'file', 5), (4, 'files/" + a + "', 'virt', NULL)"),
      U("INSERT INTO rt_doc_files (psk, document, document_size) VALUES (1, 'files/" + b + "', NULL)"),
      U("INSERT INTO rt_xishd (pdk, bkmprp_rfrn, bkmprp_type, bkmprp_size) VALUES (1, 'files/" + c + "', 'file', 0)")};
  // The first file is the only one that starts with opt false, so it alone can show whether a
  // procedure resets that value.
  const std::u16string opt_of_a =
      U("SELECT coalesce(opt::integer::text, 'NULL') FROM tblfilestat WHERE name = '" + a + ".pdf'");
  for (const Case& test_case : cases) {
    SCOPED_TRACE(NSquemot::ToUtf8(test_case.procedure));
    // Every procedure has to start from the same rows, because the sizes written by one would hide
    // what the next one does.
    for (const char16_t* table : {u"tblfilestat", u"rt_doc_xc_add", u"rt_doc_files", u"rt_xishd"}) {
      Run(db_, (u"DELETE FROM " + std::u16string(table)).c_str());
    }
    for (const std::u16string& insert : inserts) Run(db_, insert.c_str());
    EXPECT_EQ(Main(test_case.procedure, {}).status, 0);
    Lines sizes = Rows(db_,
                       u"SELECT 'a' || psk, coalesce(size::text, 'NULL') FROM rt_doc_xc_add UNION ALL SELECT 'f' || "
                       u"psk, coalesce(document_size::text, 'NULL') FROM rt_doc_files UNION ALL SELECT 'x' || pdk, "
                       u"coalesce(bkmprp_size::text, 'NULL') FROM rt_xishd ORDER BY 1");
    sizes.push_back("opt " + Rows(db_, opt_of_a).at(0));
    EXPECT_EQ(sizes, test_case.sizes);
  }
}

TEST_F(LiveFileStoreProcedures, UndeletingKeepsOnlyUnreferencedFilesMarked) {
  // Three marked files, one for each outcome: the first is referenced by a document under another
  // extension, the second has a pending upload and the third has neither.
  AddStored(kStem + ".pdf", ", deleted", ", LOCALTIMESTAMP");
  AddStored(kOther, ", deleted", ", LOCALTIMESTAMP");
  AddStored(kNew, ", deleted", ", LOCALTIMESTAMP");
  Run(db_, U("INSERT INTO rt_doc_files (psk, document) VALUES (1, 'files/" + kStem + ".doc')").c_str());
  Run(db_, U("INSERT INTO tblfiles (name, uid, dt, filename, sys) VALUES ('" + kOther +
             ".tmp', 1, LOCALTIMESTAMP, "
             "'u', false)")
               .c_str());
  // Reads the _files view that SetUp installs, and removes the mark from files that are still in
  // use, again by their stem.
  EXPECT_EQ(Main(u"prundelstf", {}).status, 0);
  EXPECT_EQ(Rows(db_, u"SELECT name, (deleted IS NOT NULL)::integer FROM tblfilestat ORDER BY name"),
            (Lines{kStem + ".pdf|0", kOther + "|0", kNew + "|1"}));

  // The scan listing of the stored files carries no scan type here.
  const CallResult all = Main(u"prgetstallf", {kOther});
  ASSERT_EQ(all.sets.size(), 1U);
  // kNew sorts after the name passed and is also still marked as deleted; it is not in the
  // listing.
  Lines names;
  for (const Row& row : all.sets[0]) {
    EXPECT_EQ(row.size(), 6U);
    names.push_back(row.at(0).value_or("NULL"));
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Lines{kStem + ".pdf", kOther}));
}

TEST_F(LiveFileStoreProcedures, AScanAlwaysHoldsItsStatusRow) {
  // Of these references the scan takes the first. The second is virtual and the third sorts after
  // the upper limit "files/0/5", as does the bookmark below.
  Run(archive_,
      u"INSERT INTO rt_doc_xc_add (psk, ref, typ) VALUES (1, 'files/0/1/a', 'file'), (2, 'files/0/2/b', 'virt'), "
      u"(3, 'files/0/9/z', 'file')");
  Run(archive_, u"INSERT INTO rt_doc_files (psk, document) VALUES (1, 'files/0/3/c'), (2, NULL), (3, 'files/0/1/a')");
  Run(archive_, u"INSERT INTO rt_xishd (pdk, bkmprp_rfrn, bkmprp_type) VALUES (1, 'files/1/x', 'file')");
  EXPECT_EQ(Archive(u"prfilescan", {"files/0/5"}).status, 0);
  // The status row is the one with NULL for name, table and key. files/0/1/a appears twice,
  // because the scan keeps one row per reference and not one per file.
  EXPECT_EQ(Rows(archive_,
                 u"SELECT coalesce(name, 'NULL'), coalesce(tbl, 'NULL'), coalesce(pkey::text, 'NULL'), "
                 u"type FROM tblscanfile ORDER BY name NULLS FIRST, tbl"),
            (Lines{"NULL|NULL|NULL|0", "files/0/1/a|rt_doc_files|3|0", "files/0/1/a|rt_doc_xc_add|1|0",
                   "files/0/3/c|rt_doc_files|1|0"}));
  // NULL as the name asks for the status row, whose type is 0 after the scan.
  const CallResult status = Archive(u"prfindscan", {std::nullopt});
  ASSERT_EQ(status.sets.at(0).size(), 1U);
  EXPECT_EQ(status.sets[0][0].at(1), "0");
  // Found in capitals too, so the search does not depend on case.
  EXPECT_EQ(Archive(u"prfindscan", {"FILES/0/3/C"}).sets.at(0).size(), 1U);
  EXPECT_EQ(Archive(u"prfindscanne", {"files/0/1/a"}).sets.at(0).size(), 2U);

  // prselscan gives each name once, while prselvscan below returns all three references.
  // prscanresult counts names as well: type 0 has two, and the status row is left out.
  Lines selected = Joined(Archive(u"prselscan", {"0"}).sets.at(0));
  std::sort(selected.begin(), selected.end());
  EXPECT_EQ(selected, (Lines{"files/0/1/a", "files/0/3/c"}));
  EXPECT_EQ(Archive(u"prselvscan", {"0"}).sets.at(0).size(), 3U);
  EXPECT_EQ(Joined(Archive(u"prscanresult", {}).sets.at(0)), Lines{"0|2"});

  // Marking: by id and by name; the highest scanned name.
  const std::string id = Rows(archive_, u"SELECT id FROM tblscanfile WHERE name IS NULL").at(0);
  // Sets the type of the status row to -1 by its id. The counts below have no line for -1, which
  // confirms that the status row is not counted.
  EXPECT_EQ(Archive(u"prchscan", {id, "-1"}).status, 0);
  EXPECT_EQ(Archive(u"prchnscan", {"files/0/1/a", "3"}).status, 0);
  // Both rows of files/0/1/a were changed to 3 by its name, but they count as one file;
  // files/0/3/c keeps type 0.
  EXPECT_EQ(Joined(Archive(u"prscanresult", {}).sets.at(0)), (Lines{"0|1", "3|1"}));
  EXPECT_EQ(Archive(u"praddscan", {"files/0/4/d", "2"}).status, 0);
  // The name just added sorts after the two scanned ones, so it is now the highest.
  EXPECT_EQ(Joined(Archive(u"prlastscan", {}).sets.at(0)), Lines{"files/0/4/d"});
  EXPECT_EQ(Archive(u"prdelscan", {}).status, 0);
  // prdelscan removes the status row along with the others, so nothing is left.
  EXPECT_EQ(QueryInt(archive_, u"SELECT count(*) FROM tblscanfile"), 0);
}

TEST_F(LiveFileStoreProcedures, ReferenceListsOrderAndFilter) {
  // The virtual reference, the empty name and the NULL must not appear in either list. files/0/1/b
  // is also in rt_doc_files and is expected once.
  Run(archive_,
      u"INSERT INTO rt_doc_xc_add (psk, ref, typ) VALUES (1, 'files/0/1/b', 'file'), (2, 'files/0/2/c', 'virt'), "
      u"(3, 'files/old.pdf', 'file'), (4, '', 'file'), (5, NULL, 'file')");
  Run(archive_,
      u"INSERT INTO rt_doc_files (psk, document) VALUES (1, 'files/0/1/b'), (2, 'files/0/1/B'), (3, 'files/0/1/a'), "
      u"(4, 'other/x'), (5, ''), (6, NULL)");
  struct Case {
    std::u16string_view procedure;
    std::vector<Value> arguments;
    Lines names;
  };
  // The argument is the last name already seen, and the list continues strictly after it: after
  // files/0/1/B come a and b, after files/0/1/b nothing. Names are compared with regard to case,
  // capitals first, so B and b are two entries. prgetstfilesn lists the names outside the numbered
  // scheme.
  const std::vector<Case> cases = {
      {u"prgetstfiles", {""}, {"files/0/1/B", "files/0/1/a", "files/0/1/b"}},
      {u"prgetstfiles", {"files/0/1/B"}, {"files/0/1/a", "files/0/1/b"}},
      {u"prgetstfiles", {"files/0/1/b"}, {}},
      {u"prgetstfilesn", {}, {"files/old.pdf", "other/x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(NSquemot::ToUtf8(c.procedure));
    EXPECT_EQ(Joined(Archive(c.procedure, c.arguments).sets.at(0)), c.names);
  }
  // The main database's list of stored names outside the numbered scheme.
  AddStored("loose.pdf");
  AddStored("0/1/numbered");
  AddStored("Another");
  // The stored names have no prefix, but the list returns them with "files/" in front, in the form
  // the documents use. The numbered name is left out.
  EXPECT_EQ(Joined(Main(u"prgetstonet", {}).sets.at(0)), (Lines{"files/Another", "files/loose.pdf"}));
}

}  // namespace
}  // namespace vantorel

// The texts of the file-store procedures under the settings and definitions
// that shape them: golden texts of every procedure for documents with every
// kind of reference site, and for each setting that changes them the golden
// texts of exactly the procedures it changes; a new file field redefines
// exactly the procedures that visit the sites; the post-install call; and a
// database name that may not stand in a text.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "definitions/system_procedures/file_store_procedures.h"
#include "file_store_model.h"
#include "server_core/settings/server_settings.h"
#include "system_procedure_fixture.h"

namespace vantorel {
namespace {

using test_support::CreatedName;
using test_support::FillInstalled;
using test_support::SystemProcedureModel;
using test_support::Texts;
using test_support::U8;
using NameSet = std::set<std::string>;

// The names of the file-store families.
bool IsFileStoreProcedure(std::u16string_view name) {
  return FileStoreRoutine(name) != nullptr || name == u"prhasstext" || name == u"prdelscan";
}

// name -> text of the file-store procedures a generation created; archive
// texts under "archive/".
std::map<std::string, std::u16string> FileTexts(SystemProcedureModel& model) {
  std::map<std::string, std::u16string> texts;
  for (const auto& [list, prefix] :
       {std::pair{model.MainProcedures(), ""}, std::pair{model.ArchiveProcedures(), "archive/"}}) {
    for (const std::u16string& text : list) {
      const std::u16string name = CreatedName(text);
      if (!name.empty() && IsFileStoreProcedure(name)) texts[std::string(prefix) + U8(name)] = text;
    }
  }
  return texts;
}

struct Variant {
  const char* directory;
  std::function<void(ServerSettings&)> apply;
  // The procedures it changes against the "sites" texts, per dialect.
  NameSet sqlserver;
  NameSet postgresql;
};

const NameSet kPrefixed = {"prgetstonet",
                           "prgetstolds",
                           "prchngstfile",
                           "prchngstfilee",
                           "prchngstsizes",
                           "prchngstsize",
                           "prchngstsizesn",
                           "prchngstsizesz",
                           "prgetstallf",
                           "prundelstf",
                           "prgetsdel",
                           "archive/prfindscanne",
                           "archive/prfilescan",
                           "archive/prgetstfiles",
                           "archive/prgetstfilesn",
                           "archive/prchngstfile",
                           "archive/prchngstfilee"};

const std::vector<Variant>& Variants() {
  static const std::vector<Variant> variants = {
      {"prefix10", [](ServerSettings& s) { s.outfileprefix = u"documents/"; }, kPrefixed,
       [] {
         NameSet names = kPrefixed;
         // The twins read no other database: no scan join, no prgetsdel.
         names.erase("prgetstallf");
         names.erase("prgetsdel");
         return names;
       }()},
      {"noext",
       [](ServerSettings& s) { s.SetFlag(flag::no_file_extension, true); },
       {"prgetsttfile", "prgetstfile", "prgetstfsize", "praddstfile", "prdelsttfile", "prgetstopt", "prchngstfile",
        "prchngstsizes", "prchngstsize", "prchngstsizesn", "prchngstsizesz", "prgetstallf", "prgetsdel",
        "archive/prchngstfile"},
       {"prgetsttfile", "prgetstfile", "prgetstfsize", "praddstfile", "prdelsttfile", "prgetstopt", "prchngstfile",
        "prchngstsizes", "prchngstsize", "prchngstsizesn", "prchngstsizesz", "prgetstallf", "archive/prchngstfile"}},
      {"local",
       [](ServerSettings& s) { s.SetFlag(flag::same_db_server, false); },
       {"prchngstsizes", "prchngstsize", "prchngstsizesn", "prchngstsizesz", "prgetstallf", "prgetsdel",
        "archive/prgetstfiles"},
       {}},
  };
  return variants;
}

std::string VariantPath(const std::string& directory, const Variant& variant, const std::string& name) {
  return directory + variant.directory + "/" + name + ".sql";
}

// Every file-store text of the documents with all kinds of site is golden
// under files/; a variant's texts that differ from those are golden under
// files/<variant>/, and differ exactly in the procedures it shapes.
TEST(FileStoreProcedureGolden, TextsOfEverySiteAndSetting) {
  for (uint8_t dialect : {kDialectSqlServer, kDialectPostgreSql}) {
    SCOPED_TRACE(int(dialect));
    const std::string directory = std::string(test_support::DialectDirectory(dialect)) + "/files/";
    SystemProcedureModel sites;
    test_support::FileSiteTypes(sites.test()).AddAll();
    ASSERT_TRUE(sites.Generate(dialect));
    ASSERT_TRUE(sites.main_ok && sites.archive_ok);
    const auto base = FileTexts(sites);
    for (const auto& [name, text] : base) test_support::ExpectGolden(directory + name + ".sql", text);

    for (const Variant& variant : Variants()) {
      SCOPED_TRACE(variant.directory);
      SystemProcedureModel model;
      test_support::FileSiteTypes(model.test()).AddAll();
      variant.apply(model.settings());
      ASSERT_TRUE(model.Generate(dialect));
      ASSERT_TRUE(model.main_ok && model.archive_ok);
      NameSet differing;
      for (const auto& [name, text] : FileTexts(model)) {
        const auto same = base.find(name);
        if (same != base.end() && same->second == text) continue;
        differing.insert(name);
        test_support::ExpectGolden(VariantPath(directory, variant, name), text);
      }
      // A procedure that is not generated at all differs too.
      for (const auto& [name, text] : base) {
        if (FileTexts(model).count(name) == 0) differing.insert(name);
      }
      EXPECT_EQ(differing, dialect == kDialectPostgreSql ? variant.postgresql : variant.sqlserver);
    }
  }
}

// The positions the prefix shapes: N29 and N1 are 35 and 7 with "files/",
// 39 and 11 with a prefix of ten characters; the prefix is a literal with
// its quotes doubled.
TEST(FileStoreProcedureText, PrefixPositionsAndLiteral) {
  struct Case {
    const char16_t* prefix;
    const char* n29;
    const char* n1;
    const char* literal;
  };
  for (const Case& c : {Case{u"files/", "35", "7", "'files/'"}, Case{u"documents/", "39", "11", "'documents/'"},
                        Case{u"o'hara", "36", "8", "'o''hara/'"}}) {
    SCOPED_TRACE(U8(c.prefix));
    SystemProcedureModel model;
    test_support::FileSiteTypes(model.test()).AddAll();
    model.settings().outfileprefix = c.prefix;
    ASSERT_TRUE(model.Generate(kDialectSqlServer));
    const auto texts = FileTexts(model);
    const std::string rename = U8(texts.at("prchngstfile"));
    EXPECT_NE(rename.find(std::string("STUFF(ref, 1, ") + c.n29 + ", @new)"), std::string::npos) << rename;
    EXPECT_NE(rename.find(std::string("SET @new = ") + c.literal + " + @new"), std::string::npos) << rename;
    const std::string sizes = U8(texts.at("prchngstsizes"));
    EXPECT_NE(sizes.find(std::string("SUBSTRING(t.ref, ") + c.n1 + ", 29)"), std::string::npos) << sizes;
  }
}

// The mended bodies and the bodies of a definition set without any site.
TEST(FileStoreProcedureText, WithoutAnySite) {
  for (const bool same_db : {true, false}) {
    SystemProcedureModel model;
    model.settings().SetFlag(flag::same_db_server, same_db);
    ASSERT_TRUE(model.Generate(kDialectSqlServer));
    const auto texts = FileTexts(model);
    EXPECT_EQ(U8(texts.at("prchngstvirt")), "CREATE PROCEDURE prchngstvirt\nAS\nRETURN 0");
    const std::string rename = U8(texts.at("prchngstfile"));
    EXPECT_NE(rename.find("UPDATE dbo.tblfiles SET name = STUFF(name, 1, 29, @new)"), std::string::npos);
    EXPECT_EQ(rename.substr(rename.size() - 9), "\nRETURN 0");
    // A typed empty select, never a body without SELECT.
    const std::string empty = "SELECT CAST(NULL AS VarChar(260)) AS name WHERE 1 = 0";
    EXPECT_NE(U8(texts.at("archive/prgetstfilesn")).find(empty), std::string::npos);
    EXPECT_EQ(U8(texts.at("archive/prgetstfiles")).find(empty) != std::string::npos, !same_db);
  }
}

// The names a generation redefined.
NameSet RedefinedIn(SystemProcedureModel& model) {
  NameSet names;
  for (const auto& [list, prefix] :
       {std::pair{model.MainProcedures(), ""}, std::pair{model.ArchiveProcedures(), "archive/"}}) {
    for (std::u16string text : list) {
      if (text.rfind(u"ALTER ", 0) == 0) text.replace(0, 5, u"CREATE");
      const std::u16string name = CreatedName(text);
      if (!name.empty()) names.insert(std::string(prefix) + U8(name));
    }
  }
  return names;
}

TEST(FileStoreProcedureText, ANewFileFieldRedefinesExactlyTheSiteProcedures) {
  for (uint8_t dialect : {kDialectSqlServer, kDialectPostgreSql}) {
    SystemProcedureModel model;
    test_support::FileSiteTypes types(model.test());
    types.AddAll();
    ASSERT_TRUE(model.Generate(dialect));
    ExistingSchema main;
    ExistingSchema archive;
    FillInstalled(model.MainProcedures(), main, dialect, model.MainIndexes());
    FillInstalled(model.ArchiveProcedures(), archive, dialect, model.ArchiveIndexes());
    EXPECT_FALSE(model.Generate(main, archive));
    EXPECT_TRUE(model.PostInstallCalls().empty());
    types.AddFileField(u"appendix");
    EXPECT_TRUE(model.Generate(main, archive));
    const NameSet expected = {"prchngstfile",         "prchngstfilee",         "archive/prfilescan",
                              "archive/prgetstfiles", "archive/prgetstfilesn", "archive/prchngstfile",
                              "archive/prchngstfilee"};
    EXPECT_EQ(RedefinedIn(model), expected) << int(dialect);
    // The new column alone gets its index, in both databases.
    const Texts index =
        dialect == kDialectPostgreSql
            ? Texts{u"CREATE INDEX ci_rt_doc_files_appendix_35 ON rt_doc_files (lower(left(appendix, 35)))"}
            : Texts{};
    EXPECT_EQ(model.MainIndexes(), index) << int(dialect);
    EXPECT_EQ(model.ArchiveIndexes(), index) << int(dialect);
  }
}

// On PostgreSQL every reference column gets the expression index the
// renames search it by, "lower(left(<column>, N29))" in both databases,
// named with N29 so that another prefix length gets its own; a name longer
// than the database allows gets none. SQL Server's collation needs none.
TEST(FileStoreProcedureText, ReferenceColumnsAreIndexedByTheirStemOnPostgreSql) {
  const auto indexes = [](const char* n29) {
    const std::string n = n29;
    Texts texts;
    for (const char* site : {"rt_doc cover", "rt_doc_files document", "rt_doc_xc_add ref", "rt_xishd bkmprp_rfrn"}) {
      const std::string table = std::string(site).substr(0, std::string(site).find(' '));
      const std::string column = std::string(site).substr(table.size() + 1);
      std::string text = "CREATE INDEX ci_";
      text.append(table).append("_").append(column).append("_").append(n).append(" ON ").append(table);
      text.append(" (lower(left(").append(column).append(", ").append(n).append(")))");
      texts.push_back(NSquemot::ToUtf16(text));
    }
    return texts;
  };
  struct Case {
    uint8_t dialect;
    const char16_t* prefix;
    Texts expected;
  };
  for (const Case& c :
       {Case{kDialectPostgreSql, u"files/", indexes("35")}, Case{kDialectPostgreSql, u"documents/", indexes("39")},
        Case{kDialectSqlServer, u"files/", {}}}) {
    SCOPED_TRACE(U8(c.prefix));
    SystemProcedureModel model;
    test_support::FileSiteTypes(model.test()).AddAll();
    model.settings().outfileprefix = c.prefix;
    ASSERT_TRUE(model.Generate(c.dialect));
    Texts main = model.MainIndexes();
    std::sort(main.begin(), main.end());
    EXPECT_EQ(main, c.expected) << int(c.dialect);
    Texts archive = model.ArchiveIndexes();
    std::sort(archive.begin(), archive.end());
    EXPECT_EQ(archive, c.expected) << int(c.dialect);
  }
  // 63 bytes at most: "ci_rt_doc_files_" + 50 + "_35" is 69.
  SystemProcedureModel model;
  test_support::FileSiteTypes types(model.test());
  types.AddAll();
  const std::u16string long_name = u"appendix" + std::u16string(42, u'x');
  types.AddFileField(long_name);
  ASSERT_TRUE(model.Generate(kDialectPostgreSql));
  EXPECT_EQ(model.MainIndexes().size(), 4u);
  EXPECT_NE(U8(FileTexts(model).at("prchngstfile")).find(U8(long_name)), std::string::npos);
}

// prchngstsizesz is called once after the install when it was queued and the
// main database reaches the archive (never on PostgreSQL).
TEST(FileStoreProcedureText, ZeroSizesAreAPostInstallCallWhenQueuedAcrossDatabases) {
  struct Case {
    uint8_t dialect;
    bool same_db;
    std::vector<std::string> calls;
  };
  for (const Case& c : {Case{kDialectSqlServer, true, {"prchngstsizesz"}}, Case{kDialectSqlServer, false, {}},
                        Case{kDialectPostgreSql, true, {}}}) {
    SystemProcedureModel model;
    test_support::FileSiteTypes(model.test()).AddAll();
    model.settings().SetFlag(flag::same_db_server, c.same_db);
    ASSERT_TRUE(model.Generate(c.dialect));
    EXPECT_EQ(model.PostInstallCalls(), c.calls) << int(c.dialect) << " " << c.same_db;
  }
  EXPECT_EQ(U8(ZeroSizesRoutine().SqlServerCallText()), "{? = call prchngstsizesz}");
}

// The other database's name is written into the cross-database texts only
// when it is a plain identifier; otherwise the generation is refused with
// 1000980 naming it, or naming the setting when it is missing.
TEST(FileStoreProcedureText, ABadDatabaseNameRefusesTheGeneration) {
  struct Case {
    const char16_t* main;     // null: dbase is not set
    const char16_t* archive;  // null: archivedbase is not set
    const char* refused;      // "" when the generation goes through
  };
  const auto set = [](ServerSettings& settings, const Case& c) {
    settings.dbase = c.main != nullptr ? std::optional<std::u16string>(c.main) : std::nullopt;
    settings.archivedbase = c.archive != nullptr ? std::optional<std::u16string>(c.archive) : std::nullopt;
  };
  for (const Case& c :
       {Case{u"vantorel", u"arch]; DROP TABLE x; --", "arch]; DROP TABLE x; --"},
        Case{u"main db", u"vantorel_archive", "main db"}, Case{u"vantorel", nullptr, "archivedbase (not set)"},
        Case{nullptr, u"vantorel_archive", "dbase (not set)"}}) {
    SystemProcedureModel model;
    test_support::FileSiteTypes(model.test()).AddAll();
    set(model.settings(), c);
    (void)model.Generate(kDialectSqlServer);
    EXPECT_FALSE(model.main_ok && model.archive_ok);
    bool logged = false;
    for (const auto& entry : model.test().log().entries)
      logged = logged || (entry.id == 1000980 && entry.detail == c.refused);
    EXPECT_TRUE(logged) << c.refused;
    for (const Texts& list : {model.MainProcedures(), model.ArchiveProcedures()}) {
      for (const std::u16string& text : list) EXPECT_EQ(text.find(u"DROP TABLE"), std::u16string::npos);
    }
    // PostgreSQL writes no cross-database text: the names are not used.
    SystemProcedureModel postgres;
    test_support::FileSiteTypes(postgres.test()).AddAll();
    set(postgres.settings(), c);
    (void)postgres.Generate(kDialectPostgreSql);
    EXPECT_TRUE(postgres.main_ok && postgres.archive_ok);
  }
}

}  // namespace
}  // namespace vantorel

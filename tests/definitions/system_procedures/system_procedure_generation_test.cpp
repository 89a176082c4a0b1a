// The frame of the system procedures: the type words the settings shape,
// the parameter block, the families in their order in both databases, and
// what a second generation against the installed texts queues.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "definitions/system_procedures/procedure_writer.h"
#include "system_procedure_fixture.h"

namespace vantorel {
namespace {

using test_support::SystemProcedureModel;

// TypeWords takes the unicode setting and the digest size in bytes and answers the type names the
// procedure texts are built from.
TEST(SystemProcedureText, TypeWordsFollowUnicodeAndTheDigestSize) {
  struct Case {
    bool unicode;
    std::size_t digest_size;
    const char* vc;
    const char* tx;
    const char* digest;
  };
  // The digest column has two characters for a byte, so sizes 64, 8 and 4 give widths 128, 16 and
  // 8. It stays VarChar with unicode on, unlike Vc and Tx.
  const std::array<Case, 4> cases = {{
      {false, 64, "VarChar(200)", "Text", "VarChar(128)"},
      {true, 64, "NVarChar(200)", "NText", "VarChar(128)"},
      {false, 8, "VarChar(200)", "Text", "VarChar(16)"},
      {true, 4, "NVarChar(200)", "NText", "VarChar(8)"},
  }};
  for (const Case& c : cases) {
    const TypeWords words(c.unicode, c.digest_size);
    EXPECT_EQ(test_support::U8(words.Vc(200)), c.vc);
    EXPECT_EQ(test_support::U8(words.Tx()), c.tx);
    EXPECT_EQ(test_support::U8(words.Digest()), c.digest);
    // Called on the class, not on the object, so the unicode setting has no part in it: the result
    // is VarChar in all four cases.
    EXPECT_EQ(test_support::U8(TypeWords::VarChar(256)), "VarChar(256)");
  }
}

// Pins the exact layout, white space included. ParameterBlock in the fixture relies on it when it
// looks for "\nAS\n".
TEST(SystemProcedureText, ParameterBlockHasOneParameterALine) {
  // Names are given without the @, which the writer adds. The third member marks an output
  // parameter; left out, as in the first two, it adds no word.
  const std::array<TsqlParameter, 3> parameters = {{
      {u"pwd", u"BigInt"},
      {u"user", u"BigInt"},
      {u"spid", u"SmallInt", true},
  }};
  // A tab stands between name and type, and a comma closes each parameter but the last, whose line
  // ends in OUTPUT here.
  EXPECT_EQ(test_support::U8(TsqlProcedureText(u"praddlogon", parameters, u"RETURN @@ERROR")),
            "CREATE PROCEDURE praddlogon\n@pwd\tBigInt,\n@user\tBigInt,\n@spid\tSmallInt OUTPUT\nAS\nRETURN @@ERROR");
  // Without parameters the name is followed at once by the AS line, with no blank line between.
  EXPECT_EQ(test_support::U8(TsqlProcedureText(u"prdellogons", {}, u"RETURN @@ERROR")),
            "CREATE PROCEDURE prdellogons\nAS\nRETURN @@ERROR");
}

}  // namespace
}  // namespace vantorel

namespace vantorel {
namespace {

using test_support::CreatedNames;
using test_support::CreateText;
using test_support::FillInstalled;
using test_support::Texts;
using test_support::U8;
using test_support::UsersShape;

// Every main-database procedure name in the order of generation, by family.
// Families written later add their names at their slot.
const std::vector<std::vector<std::string>> kMainFamilyNames = {
    {"prgetusers", "prchngpwd", "prgetpwd", "prhashash"},                                  // users and passwords
    {"pradderase", "pradderasedoc", "pradderasearray", "pradderasefield"},                 // erase protocol
    {"prgetaddroles"},                                                                     // add-roles
    {"prgetuser"},                                                                         // single user
    {"prgetdraftslist", "prgetdraft", "prsavedraft", "prdeldraft"},                        // drafts
    {"prlockstatus", "prlock", "prunlock"},                                                // locks
    {"prgetsetting", "prsavesetting"},                                                     // settings
    {"praddlogon", "prdellogon", "prdellogonex", "prdellogons"},                           // logons
    {"praddfile", "prdelfile", "prdelfiles", "prgetfiles", "prtestfile", "prgetsttfile"},  // temporary files
    {"prloadjobs", "praddjob", "prdeljob", "prjobcount", "praddjoblog", "prdeljoblog"},    // jobs
    {"praddstat", "prgetstat", "pradddocstat", "prgetdocstat", "praddsyncstat", "prgetsyncstat", "praddquerystat",
     "prgetquerystat", "praddindexstat", "prgetindexstat", "praddactstat", "prgetactstat", "prdelstats",
     "prfixstatid"},                                // statistics
    {"prgetmessages", "praddmsg", "prconfirmmsg"},  // user messages
    {"prtestsoap", "prgetnode", "prgetwebauth", "prtestwebauth", "prtestwebauthid", "prgetwebauthlogout",
     "prgetwebid"},  // web authentication
    {"prgetprofiles",  "prgetimapfld",      "praddimapfld",     "prsaveimapfldnm", "prsaveimapfld",
     "prsignimapflds", "prgetimapsignflds", "prdelimapfld",     "prgetimapmsgid",  "praddimapmsg",
     "prsaveimapmsg",  "prunpimapmsg",      "prchimapmsgfld",   "prdelimapmsg",    "prdelimapmsgs",
     "prdelimapmsgex", "prgetimapmsg",      "prgetimapmsgs",    "prgetimapmsgsex", "prfindimapmsgsuid",
     "prfindimapmsgs", "prfindimapmsgsund", "prfindimapmsguid", "prfindimapmsgex", "prfindimapmsg",
     "prgetimapops",   "praddimapop",       "prexchimapcor",    "prexchimapcorex", "prgetexchimaperrs"},  // mail
    {"praddreg", "prfindreg", "prtestreg", "prdecreg", "prloginreg", "prdelreg", "prdelregs",
     "prgetreg"},                                          // registrations
    {"prgethash", "praddhash", "prsethash", "prdelhash"},  // named values
    {"prgetstores",    "prgetstmax",     "praddstore",    "prsavestore",  "prdelstore",    "prgetstfile",
     "prgetstfsize",   "praddstfile",    "prupdstfile",   "prupdstsid",   "prsetstopt",    "prsetstprev",
     "prresetstprev",  "prmdelstfile",   "prdelstfile",   "prdelsttfile", "prgetstdfile",  "prgetstopt",
     "prhasstext",     "prhasstchng",    "prgetstext",    "prdelstext",   "prgetstonet",   "prgetstolds",
     "prcountvod",     "prchngstfile",   "prchngstfilee", "prchngstvirt", "prchngstsizes", "prchngstsize",
     "prchngstsizesn", "prchngstsizesz", "prgetstallf",   "prundelstf",   "prgetsdel"},  // stores and stored files
    {"praddperf", "prdelperf"},                                                          // performance records
    {"prgetmimes", "prgetmime", "praddmime", "prdelmime"},                               // MIME types
    {"prgetoasvc", "prgetoausr"},                                                        // OAuth clients
    {"prperfread", "prperfwrite", "prperfdel"},  // the performance scratch procedures, last
};

// The archive's procedures in their order.
const std::vector<std::string> kArchiveNames = {
    "prchngpwd",     "prgetpwd",     "praddscan",     "prchscan",     "prchnscan",  "prfindscan",  "prfindscanne",
    "prselscan",     "prselvscan",   "prscanresult",  "prdelscan",    "prlastscan", "prfilescan",  "prgetstfiles",
    "prgetstfilesn", "prchngstfile", "prchngstfilee", "prchngstvirt", "prperfread", "prperfwrite", "prperfdel"};

// prgetsdel reads the archive from the main database, which PostgreSQL
// cannot.
std::vector<std::string> ExpectedMainNames(bool add_role, uint8_t dialect) {
  // Flattens the family table into one list, because the tests compare the order across families
  // as well as within them. The two exceptions are skipped here, so the table itself holds the
  // fullest case: SQL Server with an add-role mapping.
  std::vector<std::string> names;
  for (const auto& family : kMainFamilyNames) {
    for (const std::string& name : family) {
      // Without a field mapped to the add-role there is nothing for prgetaddroles to read, and the
      // generator leaves it out.
      if (name == "prgetaddroles" && !add_role) continue;
      if (name == "prgetsdel" && dialect == kDialectPostgreSql) continue;
      names.push_back(name);
    }
  }
  return names;
}

// Runs eight combinations: two dialects, two shapes of the users area, with and without the
// add-role field. The shape must not change which names are generated, so ExpectedMainNames does
// not take it.
TEST(SystemProcedureGeneration, EmptyDatabasesGetEveryProcedureInFamilyOrder) {
  for (uint8_t dialect : {kDialectSqlServer, kDialectPostgreSql}) {
    for (UsersShape shape : {UsersShape::kDocuments, UsersShape::kArrayRows}) {
      for (bool add_role : {true, false}) {
        SystemProcedureModel model(shape, add_role);
        EXPECT_TRUE(model.Generate(dialect));
        EXPECT_TRUE(model.main_ok);
        EXPECT_TRUE(model.archive_ok);
        // CreatedNames passes over statements that create no routine, so grants and revokes
        // between the procedures do not disturb the comparison of names and order.
        EXPECT_EQ(CreatedNames(model.MainProcedures()), ExpectedMainNames(add_role, dialect))
            << int(dialect) << " rows " << (shape == UsersShape::kArrayRows) << " add_role " << add_role;
        // The archive list is the same in all eight runs: neither the dialect nor the add-role
        // mapping changes it.
        EXPECT_EQ(CreatedNames(model.ArchiveProcedures()), kArchiveNames);
        // Nothing is installed in an empty snapshot, so there is nothing to drop, even when
        // prgetaddroles is not generated.
        EXPECT_TRUE(model.MainDrops().empty());
      }
    }
  }
}

// First collects the grants made for an empty database, then generates again over installed
// procedures of the same names and expects no grant at all.
TEST(SystemProcedureGeneration, SqlServerGrantsTheThreeLogonProceduresOnlyWhenCreated) {
  SystemProcedureModel model;
  ASSERT_TRUE(model.Generate(kDialectSqlServer));
  const Texts texts = model.MainProcedures();
  std::vector<std::string> grants;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // rfind with position 0 tests whether the text starts with the word; a GRANT further inside a
    // procedure body would not count.
    if (texts[i].rfind(u"GRANT", 0) != 0) continue;
    // A grant at the front would have no statement before it, and the next step reads the element
    // at i - 1.
    ASSERT_GT(i, 0U);
    // Right behind the CREATE it belongs to.
    grants.push_back(test_support::U8(test_support::CreatedName(texts[i - 1])) + ": " + U8(texts[i]));
  }
  const std::vector<std::string> expected = {"praddlogon: GRANT EXECUTE ON praddlogon TO public",
                                             "prdellogon: GRANT EXECUTE ON prdellogon TO public",
                                             "prdellogonex: GRANT EXECUTE ON prdellogonex TO public"};
  // Comparing the whole list checks three things at once: which procedures are granted, that each
  // grant directly follows its own CREATE, and that there are no others.
  EXPECT_EQ(grants, expected);

  // A database that holds them with other texts gets ALTERs and no grant.
  ExistingSchemaFill fill;
  // The stored bodies just return 0, so they differ from the generated texts and count as changed.
  // The remaining procedures are missing from this snapshot and are still created.
  for (const char16_t* name : {u"praddlogon", u"prdellogon", u"prdellogonex"}) {
    fill.AddProcedure(name, u"CREATE PROCEDURE " + std::u16string(name) + u"\nAS\nRETURN 0");
  }
  ExistingSchema main;
  ExistingSchema archive;
  ASSERT_TRUE(fill.Fill(main, kDialectSqlServer));
  SystemProcedureModel::Empty(archive, kDialectSqlServer);
  ASSERT_TRUE(model.Generate(main, archive));
  for (const std::u16string& text : model.MainProcedures()) {
    // No new grant is needed, because ALTER PROCEDURE in SQL Server keeps the permissions already
    // given on the procedure.
    EXPECT_NE(text.rfind(u"GRANT", 0), 0U) << U8(text);
    if (text.find(u"logon ") != std::u16string::npos && text.find(u"prdellogons") == std::u16string::npos) {
      EXPECT_EQ(text.rfind(u"ALTER PROCEDURE", 0), 0U) << U8(text);
    }
  }
}

// PostgreSQL lets PUBLIC execute a new routine by default, so the generated texts have to take
// that right away, where SQL Server needs a grant to give it.
TEST(SystemProcedureGeneration, PostgreSqlGrantsNothingAndRevokesPublic) {
  SystemProcedureModel model;
  ASSERT_TRUE(model.Generate(kDialectPostgreSql));
  std::size_t creates = 0;
  std::size_t revokes = 0;
  for (const std::u16string& text : model.MainProcedures()) {
    // Searches the whole text and not just its start, so a grant inside a longer statement fails
    // too.
    EXPECT_EQ(text.find(u"GRANT"), std::u16string::npos) << U8(text);
    if (!test_support::CreatedName(text).empty()) ++creates;
    if (text.rfind(u"REVOKE EXECUTE", 0) == 0) ++revokes;
  }
  // One revoke for each routine created: a family that queued a CREATE without its REVOKE would
  // leave the second count short.
  EXPECT_EQ(revokes, creates);
}

// Feeds the generator its own texts as the installed ones. A text that came out differently from
// run to run would be rewritten at each check, and this test would show it.
TEST(SystemProcedureGeneration, SqlServerSecondGenerationQueuesNothing) {
  SystemProcedureModel model;
  ASSERT_TRUE(model.Generate(kDialectSqlServer));
  ExistingSchema main;
  ExistingSchema archive;
  // The snapshots must be filled before the next Generate, which clears the catalogue these lists
  // are read from.
  FillInstalled(model.MainProcedures(), main, kDialectSqlServer);
  FillInstalled(model.ArchiveProcedures(), archive, kDialectSqlServer);
  // The answer is `changed`, not success: false means that both databases are up to date, while
  // main_ok and archive_ok must still be true.
  EXPECT_FALSE(model.Generate(main, archive));
  EXPECT_TRUE(model.main_ok);
  EXPECT_TRUE(model.archive_ok);
  EXPECT_TRUE(model.MainProcedures().empty());
  EXPECT_TRUE(model.ArchiveProcedures().empty());
}

// Uses two models that differ in the add-role mapping alone and lets the second one check a
// database installed by the first. Then the first model checks a database from which the procedure
// is gone.
TEST(SystemProcedureGeneration, AddRolesIsDroppedWhenItsMappingGoesAndComesBack) {
  for (uint8_t dialect : {kDialectSqlServer, kDialectPostgreSql}) {
    SystemProcedureModel with(UsersShape::kDocuments, true);
    ASSERT_TRUE(with.Generate(dialect));
    ExistingSchema main;
    ExistingSchema archive;
    FillInstalled(with.MainProcedures(), main, dialect);
    // The archive stays empty, so its procedures are queued in both later runs. The checks below
    // therefore read the main lists.
    SystemProcedureModel::Empty(archive, dialect);

    SystemProcedureModel without(UsersShape::kDocuments, false);
    EXPECT_TRUE(without.Generate(main, archive));
    // PostgreSQL identifies a routine by its arguments too, so the drop there carries a parameter
    // list. The expected text stops inside that list, and just the beginning of the statement is
    // compared.
    const std::string drop = dialect == kDialectSqlServer ? "DROP PROCEDURE dbo.prgetaddroles"
                                                          : "DROP PROCEDURE prgetaddroles(INOUT set_1 refcursor";
    // Fatal on purpose, since the next line reads the first element.
    ASSERT_EQ(without.MainDrops().size(), 1U);
    EXPECT_EQ(U8(without.MainDrops()[0]).substr(0, drop.size()), drop);
    // The other installed texts match what this model generates, so the lost mapping costs one
    // drop and creates nothing.
    EXPECT_TRUE(CreatedNames(without.MainProcedures()).empty()) << int(dialect);

    // Dropped: the next check finds it missing and creates it again.
    ExistingSchema dropped;
    ExistingSchemaFill fill;
    // Copies all of the first model's routines but prgetaddroles into the snapshot. This has to
    // happen before that model generates again, as its lists still hold the full first run here.
    for (const std::u16string& text : with.MainProcedures()) {
      const std::u16string name = test_support::CreatedName(text);
      if (!name.empty() && name != u"prgetaddroles") fill.AddProcedure(name, text);
    }
    ASSERT_TRUE(fill.Fill(dropped, dialect));
    EXPECT_TRUE(with.Generate(dropped, archive));
    // One name is the whole expected list: the missing procedure is created, and the ones found
    // unchanged are not created again.
    EXPECT_EQ(CreatedNames(with.MainProcedures()), std::vector<std::string>{"prgetaddroles"});
    EXPECT_TRUE(with.MainDrops().empty());
  }
}

}  // namespace
}  // namespace vantorel

// The texts of the system procedures: the committed golden texts of both
// dialects, the parameter blocks under the settings that shape them, and
// which procedures a change of those settings redefines.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/crypto/digest.h"
#include "server_core/settings/server_settings.h"
#include "system_procedure_fixture.h"

namespace vantorel {
namespace {

using test_support::CreatedName;
using test_support::CreateText;
using test_support::FillInstalled;
using test_support::SystemProcedureModel;
using test_support::Texts;
using test_support::U8;

// Every procedure of the default model, compared with its golden text.
TEST(SystemProcedureGolden, EveryTextMatchesItsGoldenFile) {
  for (uint8_t dialect : {kDialectSqlServer, kDialectPostgreSql}) {
    SystemProcedureModel model;
    ASSERT_TRUE(model.Generate(dialect));
    const std::string directory = test_support::DialectDirectory(dialect);
    // Both databases have a prchngpwd and a prgetpwd, so the archive texts are compared in a
    // directory of their own: prgetpwd is checked against <dialect>/prgetpwd.sql for the main
    // database and <dialect>/archive/prgetpwd.sql for the archive.
    for (const auto& [texts, prefix] : {std::pair{model.MainProcedures(), directory + "/"},
                                        std::pair{model.ArchiveProcedures(), directory + "/archive/"}}) {
      for (const std::u16string& text : texts) {
        const std::u16string name = CreatedName(text);
        // A text that creates no procedure has an empty created name, so it has no golden file and
        // is passed over here.
        if (!name.empty()) test_support::ExpectGolden(prefix + U8(name) + ".sql", text);
      }
    }
  }
}

// Users kept as array rows: the texts that differ from the documents' form
// have golden files of their own under <dialect>/rows/.
TEST(SystemProcedureGolden, ArrayRowTextsMatchTheirGoldenFiles) {
  for (uint8_t dialect : {kDialectSqlServer, kDialectPostgreSql}) {
    SystemProcedureModel documents;
    SystemProcedureModel rows(test_support::UsersShape::kArrayRows, true);
    ASSERT_TRUE(documents.Generate(dialect));
    ASSERT_TRUE(rows.Generate(dialect));
    const Texts document_texts = documents.MainProcedures();
    std::size_t differing = 0;
    for (const std::u16string& text : rows.MainProcedures()) {
      const std::u16string name = CreatedName(text);
      // A procedure whose text is the same in both shapes is skipped, since the golden file of the
      // documents' form already covers it.
      if (name.empty() || CreateText(document_texts, name) == text) continue;
      ++differing;
      test_support::ExpectGolden(std::string(test_support::DialectDirectory(dialect)) + "/rows/" + U8(name) + ".sql",
                                 text);
    }
    // Without this check the test would also pass if the shape had no effect on the texts and no
    // file was compared.
    EXPECT_GT(differing, 0U);
  }
}

// Must run before Generate, which writes the digest width into the texts. The ASSERT fails on a
// name that gives no digest, but it leaves only this helper: the calling test records the failure
// and runs on.
void SetDigest(SystemProcedureModel& model, const char* name) {
  model.settings().password_hash = NSquemot::DigestTypeFromName(name);
  ASSERT_NE(model.settings().password_hash, NSquemot::kNoDigest) << name;
}

// The parameter blocks of the main database's procedures; "{D}" stands for
// the digest width.
const std::map<std::string, std::string> kMainBlocks = {
    {"prgetusers", ""},
    {"prchngpwd", "\n@key\tBigInt,\n@pwd\tVarChar({D})"},
    {"prgetpwd", ""},
    {"prhashash", ""},
    {"prgetaddroles", ""},
    {"prgetuser", "\n@uid\tBigInt"},
    {"praddlogon", "\n@pwd\tBigInt,\n@user\tBigInt,\n@spid\tSmallInt OUTPUT"},
    {"prdellogon", "\n@pwd\tBigInt"},
    {"prdellogonex", "\n@lid\tSmallInt,\n@pwd\tBigInt"},
    {"prdellogons", ""},
};
// The test below walks these maps and not the generated texts, so a procedure that is not listed
// here goes unchecked.
const std::map<std::string, std::string> kArchiveBlocks = {
    {"prchngpwd", "\n@key\tBigInt,\n@pwd\tVarChar({D})"},
    {"prgetpwd", ""},
};

// Puts the width in place of the first "{D}" and returns a block without one unchanged: with width
// 16, "VarChar({D})" becomes "VarChar(16)". The block is taken by value, so the shared map keeps
// its placeholder for the next case.
std::string WithWidth(std::string block, std::size_t width) {
  const std::size_t at = block.find("{D}");
  if (at != std::string::npos) block.replace(at, 3, std::to_string(width));
  return block;
}

TEST(SystemProcedureText, ParameterBlocksFollowUnicodeAndTheDigest) {
  struct Case {
    const char* digest;
    // The digest's length in hexadecimal characters, two for each byte: the 64 bytes of sha512
    // give 128, the 8 of crc64 give 16 and the 4 of crc32 give 8.
    std::size_t width;
  };
  for (const Case& c : {Case{"sha512", 128}, Case{"crc64", 16}, Case{"crc32", 8}}) {
    // The expected blocks are the same for both values: the digest parameter stays VarChar when
    // unicodedb is on.
    for (bool unicode : {false, true}) {
      SystemProcedureModel model;
      SetDigest(model, c.digest);
      model.settings().SetFlag(flag::unicodedb, unicode);
      ASSERT_TRUE(model.Generate(kDialectSqlServer));
      for (const auto& [expected, texts] :
           {std::pair{&kMainBlocks, model.MainProcedures()}, std::pair{&kArchiveBlocks, model.ArchiveProcedures()}}) {
        for (const auto& [name, block] : *expected) {
          const std::u16string text = CreateText(texts, NSquemot::ToUtf16(name));
          // Tells a missing procedure from one without parameters, such as prgetusers, whose
          // expected block is empty too.
          ASSERT_FALSE(text.empty()) << name;
          EXPECT_EQ(U8(test_support::ParameterBlock(text)), WithWidth(block, c.width))
              << name << " " << c.digest << " unicode " << unicode;
        }
      }
    }
  }
}

// The names a generation redefined (ALTER on SQL Server, CREATE OR REPLACE
// or drop and create on PostgreSQL).
std::set<std::string> Redefined(const Texts& texts) {
  std::set<std::string> names;
  for (const std::u16string& text : texts) {
    if (text.rfind(u"ALTER PROCEDURE ", 0) == 0) {
      // 16 is the length of "ALTER PROCEDURE ". The name ends at the first blank or line break, so
      // "ALTER PROCEDURE prchngpwd" followed by a line break gives prchngpwd.
      std::u16string_view rest = std::u16string_view(text).substr(16);
      names.insert(U8(rest.substr(0, rest.find_first_of(u" \n"))));
    } else if (!CreatedName(text).empty()) {
      names.insert(U8(CreatedName(text)));
    }
  }
  return names;
}

TEST(SystemProcedureText, UnicodeRedefinesExactlyTheProceduresWithCharacterParameters) {
  SystemProcedureModel model;
  ASSERT_TRUE(model.Generate(kDialectSqlServer));
  ExistingSchema main;
  ExistingSchema archive;
  // The texts of the first generation become the installed schema. This has to happen before the
  // second Generate, after which MainProcedures and ArchiveProcedures hold only what that pass
  // queued.
  FillInstalled(model.MainProcedures(), main, kDialectSqlServer);
  FillInstalled(model.ArchiveProcedures(), archive, kDialectSqlServer);
  model.settings().SetFlag(flag::unicodedb, true);
  (void)model.Generate(main, archive);
  // The names of the texts with a national type in their parameter block
  // (the redefinitions come as ALTER PROCEDURE).
  auto national = [](const Texts& texts) {
    std::set<std::string> names;
    for (std::u16string text : texts) {
      // Only the five letters of ALTER are replaced, and the blank after them stays, so
      // CreatedName can read the name as in a CREATE text. The loop variable is a copy, so the
      // list itself is not changed.
      if (text.rfind(u"ALTER ", 0) == 0) text.replace(0, 5, u"CREATE");
      const std::u16string block = test_support::ParameterBlock(text);
      // Only the parameter block is searched. A procedure redefined because of its body alone
      // would be missing from this set, and the comparison below would fail.
      if (block.find(u"NVarChar(") != std::u16string::npos || block.find(u"NText") != std::u16string::npos) {
        names.insert(U8(CreatedName(text)));
      }
    }
    return names;
  };
  // Two empty sets would compare equal, so the main database must have at least one such
  // procedure. The archive has no such check, and there both sets may be empty.
  EXPECT_FALSE(national(model.MainProcedures()).empty());
  EXPECT_EQ(Redefined(model.MainProcedures()), national(model.MainProcedures()));
  EXPECT_EQ(Redefined(model.ArchiveProcedures()), national(model.ArchiveProcedures()));

  // PostgreSQL has no national types: nothing changes.
  SystemProcedureModel postgres;
  ASSERT_TRUE(postgres.Generate(kDialectPostgreSql));
  ExistingSchema pg_main;
  ExistingSchema pg_archive;
  FillInstalled(postgres.MainProcedures(), pg_main, kDialectPostgreSql);
  FillInstalled(postgres.ArchiveProcedures(), pg_archive, kDialectPostgreSql);
  postgres.settings().SetFlag(flag::unicodedb, true);
  EXPECT_FALSE(postgres.Generate(pg_main, pg_archive));
}

TEST(SystemProcedureText, ADigestChangeRedefinesTheChangeOfPasswordInBothDatabases) {
  for (uint8_t dialect : {kDialectSqlServer, kDialectPostgreSql}) {
    SystemProcedureModel model;
    SetDigest(model, "sha512");
    ASSERT_TRUE(model.Generate(dialect));
    ExistingSchema main;
    ExistingSchema archive;
    FillInstalled(model.MainProcedures(), main, dialect);
    FillInstalled(model.ArchiveProcedures(), archive, dialect);
    // Only the digest changes between the two generations, which takes its width from 128 to 16
    // characters, so every redefinition found below comes from that.
    SetDigest(model, "crc64");
    EXPECT_TRUE(model.Generate(main, archive));
    const std::set<std::string> expected = {"prchngpwd"};
    // The main database redefines pradderasefield as well. The sets are compared whole, so one
    // more redefined procedure in either database fails the test.
    const std::set<std::string> expected_main = {"pradderasefield", "prchngpwd"};
    EXPECT_EQ(Redefined(model.MainProcedures()), expected_main) << int(dialect);
    EXPECT_EQ(Redefined(model.ArchiveProcedures()), expected) << int(dialect);
  }
}

}  // namespace
}  // namespace vantorel

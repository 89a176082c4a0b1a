// The texts of the locks, drafts, settings and named-values families as the
// generator writes them for SQL Server: the parameter blocks of the
// catalogue, the call texts their callers bind, and what a second schema
// check or a switch of unicodedb queues.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "database/ddl/sql_statement_list.h"
#include "database/odbc/db_connect_params.h"
#include "database/schema/existing_schema.h"
#include "database/schema/existing_schema_fill.h"
#include "definitions/system_procedures/draft_procedures.h"
#include "definitions/system_procedures/lock_procedures.h"
#include "definitions/system_procedures/named_value_procedures.h"
#include "definitions/system_procedures/procedure_writer.h"
#include "definitions/system_procedures/setting_procedures.h"
#include "definitions/system_tables/system_table_set.h"
#include "foundation/crypto/digest.h"
#include "foundation/text/utf.h"
#include "server_core/settings/server_settings.h"
#include "support/model_builder.h"
#include "system_procedures/system_procedure_fixture.h"

namespace vantorel {
namespace {

// The families' procedures in the order of generation.
const std::vector<std::u16string> kNames = {
    u"prgetdraftslist", u"prgetdraft",    u"prsavedraft", u"prdeldraft", u"prlockstatus", u"prlock",   u"prunlock",
    u"prgetsetting",    u"prsavesetting", u"prgethash",   u"praddhash",  u"prsethash",    u"prdelhash"};

class FamilyTexts : public ::testing::Test {
 protected:
  // Generates the four families against `snapshot` (SQL Server, or
  // PostgreSQL) with the given settings; the queued texts.
  std::vector<std::u16string> Generate(const ExistingSchema& snapshot, bool unicode, const char* digest = "sha512") {
    test_.settings().SetFlag(flag::unicodedb, unicode);
    test_.settings().password_hash = NSquemot::DigestTypeFromName(digest);
    ExistingSchema archive;
    archive.dialect = snapshot.dialect;
    set_ = BuildSystemTableSet(snapshot, archive, SystemTableOptions{}, UsersTableName{u"rt_users", u"pdk", false});
    SqlStatementList list;
    ProcedureWriter writer(test_.context(), *set_, snapshot, list);
    bool queued = GenerateDraftProcedures(writer);
    queued = GenerateLockProcedures(writer) || queued;
    queued = GenerateSettingProcedures(writer) || queued;
    queued = GenerateNamedValueProcedures(writer) || queued;
    EXPECT_EQ(queued, writer.changed());
    EXPECT_TRUE(writer.ok());
    return {list.begin(), list.end()};
  }

  static std::unique_ptr<ExistingSchema> Empty(uint8_t dialect) {
    auto schema = std::make_unique<ExistingSchema>();
    EXPECT_TRUE(ExistingSchemaFill().Fill(*schema, dialect));
    return schema;
  }

  // The procedure's name and its parameter block, from its T-SQL text.
  static std::pair<std::u16string, std::u16string> NameAndBlock(const std::u16string& text) {
    const std::u16string_view head = u"CREATE PROCEDURE ";
    EXPECT_TRUE(text.starts_with(head)) << NSquemot::ToUtf8(text);
    const std::size_t name_end = text.find_first_of(u" \t\n", head.size());
    const std::size_t as = text.find(u"\nAS\n");
    return {text.substr(head.size(), name_end - head.size()), text.substr(name_end, as - name_end)};
  }

  test_support::TestContext test_;
  std::unique_ptr<SystemTableSet> set_;
};

TEST_F(FamilyTexts, ParameterBlocksFollowTheCatalogue) {
  // VC(n) is written V(n) here, TX is T.
  const std::map<std::u16string, std::u16string> expected = {
      {u"prgetdraftslist", u"\n@userid\tBigInt"},
      {u"prgetdraft", u"\n@userid\tBigInt,\n@dkey\tV(32)"},
      {u"prsavedraft",
       u"\n@userid\tBigInt,\n@Type\tV(256),\n@dkey\tV(32),\n@Label\tV(256),\n@TPLabel\tV(256),\n@clXML\tT"},
      {u"prdeldraft", u"\n@userid\tBigInt,\n@dkey\tV(32)"},
      {u"prlockstatus", u"\n@id\tBigInt,\n@string\tV(200)"},
      {u"prlock", u"\n@userid\tBigInt,\n@id\tBigInt,\n@string\tV(200),\n@till\tInt"},
      {u"prunlock", u"\n@userid\tBigInt,\n@id\tBigInt,\n@string\tV(200)"},
      {u"prgetsetting", u"\n@type\tV(30),\n@tbid\tBigInt,\n@userid\tBigInt"},
      {u"prsavesetting", u"\n@user\tBigInt,\n@delete\tBit,\n@type\tV(32),\n@tbid\tBigInt,\n@xml\tT"},
      {u"prgethash", u"\n@name\tV(64),\n@id\tBigInt"},
      {u"praddhash",
       u"\n@name\tV(64),\n@id\tBigInt OUTPUT,\n@intvalue\tBigInt,\n@bitvalue\tBit,\n@dtvalue\tDateTime,"
       u"\n@strvalue\tVarChar(256)"},
      {u"prsethash",
       u"\n@name\tV(64),\n@id\tBigInt,\n@intvalue\tBigInt,\n@bitvalue\tBit,\n@dtvalue\tDateTime,"
       u"\n@strvalue\tVarChar(256)"},
      {u"prdelhash", u"\n@name\tV(64),\n@id\tBigInt"},
  };
  for (const bool unicode : {false, true}) {
    for (const char* digest : {"sha512", "crc64", "crc32"}) {
      SCOPED_TRACE(::testing::Message() << "unicodedb " << unicode << " digest " << digest);
      const std::vector<std::u16string> texts = Generate(*Empty(kDialectSqlServer), unicode, digest);
      std::vector<std::u16string> names;
      for (const std::u16string& text : texts) {
        const auto [name, block] = NameAndBlock(text);
        names.push_back(name);
        std::u16string want = expected.at(name);
        for (std::size_t at = 0; (at = want.find(u"\tV(", at)) != std::u16string::npos;) {
          want.replace(at + 1, 1, unicode ? u"NVarChar" : u"VarChar");
          ++at;
        }
        if (want.ends_with(u"\tT")) want.replace(want.size() - 1, 1, unicode ? u"NText" : u"Text");
        EXPECT_EQ(NSquemot::ToUtf8(block), NSquemot::ToUtf8(want)) << NSquemot::ToUtf8(name);
      }
      EXPECT_EQ(names, kNames);
    }
  }
}

// A schema check over procedures that hold the same texts queues nothing;
// switching unicodedb alters exactly the procedures with a VC or TX
// parameter: all but prgetdraftslist.
TEST_F(FamilyTexts, ASecondCheckQueuesNothingAndUnicodeAltersTheTextParametersProcedures) {
  for (const bool unicode : {false, true}) {
    const std::vector<std::u16string> texts = Generate(*Empty(kDialectSqlServer), unicode);
    ExistingSchemaFill fill;
    for (const std::u16string& text : texts) fill.AddProcedure(NameAndBlock(text).first, text);
    ExistingSchema filled;
    ASSERT_TRUE(fill.Fill(filled, kDialectSqlServer));
    EXPECT_EQ(Generate(filled, unicode), std::vector<std::u16string>{});
    const std::vector<std::u16string> switched = Generate(filled, !unicode);
    std::vector<std::u16string> altered;
    for (const std::u16string& text : switched) {
      ASSERT_TRUE(text.starts_with(u"ALTER PROCEDURE ")) << NSquemot::ToUtf8(text);
      altered.push_back(NameAndBlock(u"CREATE" + text.substr(5)).first);
    }
    std::vector<std::u16string> expected = kNames;
    std::erase(expected, u"prgetdraftslist");
    EXPECT_EQ(altered, expected);
  }
}

// The call texts come from the descriptors: on SQL Server exactly as the
// callers bind them, on PostgreSQL CALL for a procedure (status first,
// cursors last) and SELECT for a set-returning function.
TEST(FamilyRoutines, DescriptorsGiveTheCallTexts) {
  struct Case {
    const RoutineDescriptor& routine;
    std::u16string_view sql_server;
    std::u16string_view postgres;
  };
  const Case cases[] = {
      {LockStatusRoutine(), u"{? = call prlockstatus(?,?)}", u"CALL prlockstatus(?,?,?,NULL)"},
      {LockRoutine(), u"{? = call prlock(?,?,?,?)}", u"CALL prlock(?,?,?,?,?)"},
      {UnlockRoutine(), u"{? = call prunlock(?,?,?)}", u"CALL prunlock(?,?,?,?)"},
      {DraftListRoutine(), u"{call prgetdraftslist(?)}", u"SELECT * FROM prgetdraftslist(?)"},
      {GetDraftRoutine(), u"{call prgetdraft(?, ?)}", u"SELECT * FROM prgetdraft(?,?)"},
      {SaveDraftRoutine(), u"{? = call prsavedraft(?, ?, ?, ?, ?, ?)}", u"CALL prsavedraft(?,?,?,?,?,?,?)"},
      {DeleteDraftRoutine(), u"{? = call prdeldraft(?, ?)}", u"CALL prdeldraft(?,?,?)"},
      {GetSettingRoutine(), u"{call prgetsetting(?,?,?)}", u"SELECT * FROM prgetsetting(?,?,?)"},
      {SaveSettingRoutine(), u"{? = call prsavesetting(?,?,?,?,?)}", u"CALL prsavesetting(?,?,?,?,?,?)"},
      {GetNamedValuesRoutine(), u"{? = call prgethash(?,?)}", u"CALL prgethash(?,?,?,NULL)"},
      {AddNamedValueRoutine(), u"{? = call praddhash(?,?,?,?,?,?)}", u"CALL praddhash(?,?,?,?,?,?,?)"},
      {SetNamedValuesRoutine(), u"{? = call prsethash(?,?,?,?,?,?)}", u"CALL prsethash(?,?,?,?,?,?,?)"},
      {DeleteNamedValuesRoutine(), u"{? = call prdelhash(?,?)}", u"CALL prdelhash(?,?,?)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(NSquemot::ToUtf8(c.routine.name));
    EXPECT_TRUE(c.routine.IsValid());
    EXPECT_EQ(NSquemot::ToUtf8(c.routine.CallText(kDialectSqlServer)), NSquemot::ToUtf8(c.sql_server));
    EXPECT_EQ(NSquemot::ToUtf8(c.routine.CallText(kDialectPostgreSql)), NSquemot::ToUtf8(c.postgres));
  }
}

// The committed texts of a family's procedures, as an empty database of
// either dialect gets them under the default users model and settings.
void ExpectFamilyGoldens(const std::vector<std::u16string_view>& names) {
  for (const uint8_t dialect : {kDialectSqlServer, kDialectPostgreSql}) {
    test_support::SystemProcedureModel model;
    (void)model.Generate(dialect);  // a fresh database: the texts are what counts here
    const test_support::Texts texts = model.MainProcedures();
    for (const std::u16string_view name : names) {
      const std::u16string text = test_support::CreateText(texts, name);
      ASSERT_FALSE(text.empty()) << test_support::U8(name);
      test_support::ExpectGolden(
          std::string(test_support::DialectDirectory(dialect)) + "/" + test_support::U8(name) + ".sql", text);
    }
  }
}

TEST(DraftProcedureGolden, TextsAreTheCommittedOnes) {
  ExpectFamilyGoldens({u"prgetdraftslist", u"prgetdraft", u"prsavedraft", u"prdeldraft"});
}

TEST(LockProcedureGolden, TextsAreTheCommittedOnes) { ExpectFamilyGoldens({u"prlockstatus", u"prlock", u"prunlock"}); }

TEST(SettingProcedureGolden, TextsAreTheCommittedOnes) { ExpectFamilyGoldens({u"prgetsetting", u"prsavesetting"}); }

TEST(NamedValueProcedureGolden, TextsAreTheCommittedOnes) {
  ExpectFamilyGoldens({u"prgethash", u"praddhash", u"prsethash", u"prdelhash"});
}

}  // namespace
}  // namespace vantorel

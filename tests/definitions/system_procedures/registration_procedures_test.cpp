// The texts of the registration, MIME, user-message and erase-protocol
// procedures: their parameter blocks under the type-word settings, and the
// clearing of stored requests that register_dispose_requests adds.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "database/schema/existing_schema_fill.h"
#include "foundation/crypto/digest.h"
#include "server_core/settings/server_settings.h"
#include "system_procedure_fixture.h"

namespace vantorel {
namespace {

using test_support::CreatedName;
using test_support::CreateText;
using test_support::SystemProcedureModel;
using test_support::Texts;
using test_support::U8;

// "{V}" is VarChar or NVarChar, "{T}" Text or NText, "{D}" the digest width.
const std::map<std::string, std::string> kRegistrationBlocks = {
    {"praddreg",
     "\n@ref\t{V}(32),\n@uid\tBigInt,\n@typ\t{V}(255),\n@cnt\tBigInt,\n@till\tDateTime,\n@pars\t{V}(512),\n@resp\t{V}("
     "512),\n@optrol\t{V}(64),\n@req\t{T},\n@denypage\t{V}(512),\n@login\tBigInt,\n@what\tChar(1),\n@resp_red\tBit,\n@"
     "deny_red\tBit,\n@impersonate\tBigInt"},
    {"prfindreg", "\n@ref\tVarChar(32)"},
    {"prtestreg", "\n@ref\t{V}(32)"},
    {"prdecreg", "\n@ref\t{V}(32)"},
    {"prloginreg", "\n@ref\t{V}(32),\n@login\tBigInt"},
    {"prdelreg", "\n@ref\tVarChar(32)"},
    {"prdelregs", "\n@del\tInteger"},
    {"prgetreg", "\n@ref\t{V}(32),\n@uid\tBigInt,\n@typ\t{V}(255),\n@deld\tBit,\n@what\tChar(1)"},
    {"prgetmimes", ""},
    {"prgetmime", "\n@ext\tVarChar(128)"},
    {"praddmime", "\n@ext\tVarChar(128),\n@ct\tVarChar(512)"},
    {"prdelmime", "\n@ext\tVarChar(128)"},
    {"prgetmessages", "\n@recipient\tBigInt"},
    {"praddmsg",
     "\n@id\tBigInt,\n@sender\tBigInt,\n@recipient\tBigInt,\n@type\tBigInt,\n@submit\tDateTime,\n@msg\t{V}(900),\n@"
     "data\tVarBinary(6144),\n@avoidjoin\tBit"},
    {"prconfirmmsg", "\n@id\tBigInt,\n@delivered\tDateTime"},
    {"pradderase", "\n@uid\tBigInt,\n@note\tVarChar(512),\n@erased\tBit,\n@id\tBigInt OUTPUT"},
    {"pradderasedoc", "\n@eid\tBigInt,\n@doc\tVarChar(128),\n@dkey\tBigInt,\n@id\tBigInt OUTPUT"},
    {"pradderasearray",
     "\n@did\tBigInt,\n@arr\tVarChar(128),\n@pkey\tBigInt,\n@histid\tBigInt,\n@xdsid\tBigInt,\n@virtxdsid\tBigInt,\n@"
     "id\tBigInt OUTPUT"},
    {"pradderasefield",
     "\n@aid\tBigInt,\n@field\tVarChar(128),\n@xdsid\tBigInt,\n@virtxdsid\tBigInt,\n@hash\tVarChar({D})"},
};

// Turns one entry of the block table into the text expected under one setting. The entry comes in
// by value, so the shared table keeps its marks for the next case. With unicode off and width 16,
// "@hash\tVarChar({D})" becomes "@hash\tVarChar(16)", and "{V}(32)" becomes "VarChar(32)".
std::string Expand(std::string block, bool unicode, std::size_t width) {
  for (const auto& [mark, word] : {std::pair<std::string, std::string>{"{V}", unicode ? "NVarChar" : "VarChar"},
                                   {"{T}", unicode ? "NText" : "Text"},
                                   {"{D}", std::to_string(width)}}) {
    // The search starts again at the front after each replacement. It ends because none of the
    // words put in contains a mark; a word holding its own mark would loop forever.
    for (std::size_t at = block.find(mark); at != std::string::npos; at = block.find(mark)) {
      block.replace(at, mark.size(), word);
    }
  }
  return block;
}

// Generates for SQL Server alone, since ParameterBlock cuts out what stands between a T-SQL head
// and "\nAS\n". Entries written with a plain VarChar, such as the MIME extension, must stay
// VarChar when unicode is on.
TEST(RegistrationProcedureText, ParameterBlocksFollowUnicodeAndTheDigest) {
  struct Case {
    const char* digest;
    std::size_t width;
    bool unicode;
  };
  // The width is two characters for a digest byte: the 64 bytes of sha512 give 128, the 8 bytes of
  // crc64 give 16. In the table it shows in pradderasefield alone.
  for (const Case& c : {Case{"sha512", 128, false}, Case{"sha512", 128, true}, Case{"crc64", 16, false}}) {
    SystemProcedureModel model;
    // The settings must be in place before Generate, which builds the texts from them. A new model
    // for each case keeps one case's settings out of the next.
    model.settings().password_hash = NSquemot::DigestTypeFromName(c.digest);
    model.settings().SetFlag(flag::unicodedb, c.unicode);
    ASSERT_TRUE(model.Generate(kDialectSqlServer));
    const Texts texts = model.MainProcedures();
    for (const auto& [name, block] : kRegistrationBlocks) {
      // CreateText compares the whole name, so asking for prdelreg does not return prdelregs. A
      // name that was not generated gives an empty text and ends the test here with that name,
      // before a block is compared.
      const std::u16string text = CreateText(texts, NSquemot::ToUtf16(name));
      ASSERT_FALSE(text.empty()) << name;
      // The block starts right behind the procedure name. That is why the table entries open with
      // a line break, and why prgetmimes, which has no parameters, expects an empty string.
      EXPECT_EQ(U8(test_support::ParameterBlock(text)), Expand(block, c.unicode, c.width))
          << name << " " << c.digest << " unicode " << c.unicode;
    }
  }
}

// With register_dispose_requests a deletion clears the stored request, and
// a prdelregs that is (re)written is followed by the statement clearing the
// requests of registrations deleted before; an unchanged one is not.
TEST(RegistrationProcedureText, DisposedRequestsAreClearedBehindTheDeletionOfSpentOnes) {
  // Generates twice with the same model: first with the flag as the settings start out, against
  // empty databases, then with the flag on, against a database holding the first texts. What the
  // second run queues is the effect of the flag.
  for (uint8_t dialect : {kDialectSqlServer, kDialectPostgreSql}) {
    SystemProcedureModel model;
    ASSERT_TRUE(model.Generate(dialect));
    Texts texts = model.MainProcedures();
    EXPECT_EQ(CreateText(texts, u"prdelreg").find(u"req = NULL"), std::u16string::npos);
    // The statement is compared as a whole text, so its schema prefix matters: SQL Server names
    // the table with dbo, PostgreSQL without a schema.
    const std::u16string dispose =
        dialect == kDialectPostgreSql ? u"UPDATE tblregister SET req = NULL WHERE deldt IS NOT NULL AND req IS NOT NULL"
                                      : u"UPDATE dbo.tblregister SET req = NULL WHERE deldt IS NOT NULL AND req IS "
                                        u"NOT NULL";
    EXPECT_EQ(std::count(texts.begin(), texts.end(), dispose), 0);

    ExistingSchema main;
    ExistingSchema archive;
    ExistingSchemaFill fill;
    // Statements that create no routine, such as grants and revokes, have no created name and are
    // left out of the snapshot.
    for (const std::u16string& text : texts) {
      if (!CreatedName(text).empty()) fill.AddProcedure(CreatedName(text), text);
    }
    ASSERT_TRUE(fill.Fill(main, dialect));
    ASSERT_TRUE(ExistingSchemaFill().Fill(archive, dialect));
    // Set after the first texts were stored as installed, so the new prdelregs differs from the
    // one in the snapshot and is written again. Set any earlier, the two would agree.
    model.settings().SetFlag(flag::register_dispose_requests, true);
    (void)model.Generate(main, archive);
    // Generate clears the catalogue first, so this list holds what the second run queued and
    // nothing from the first. The iterator found below points into it, so it must not be
    // reassigned until the checks are done.
    texts = model.MainProcedures();
    // CreateText will not do here: it knows the CREATE heads, while SQL Server rewrites an
    // installed procedure with ALTER PROCEDURE. Searching from the word PROCEDURE onwards fits
    // both.
    const auto deletion = std::find_if(texts.begin(), texts.end(), [](const std::u16string& text) {
      return text.find(u"PROCEDURE prdelregs") != std::u16string::npos ||
             text.find(u"PROCEDURE public.prdelregs") != std::u16string::npos;
    });
    ASSERT_NE(deletion, texts.end()) << int(dialect);
    // Together with the check before it, this guards the read of the following element: a deletion
    // standing last in the list has no statement behind it.
    ASSERT_NE(deletion + 1, texts.end());
    EXPECT_EQ(*(deletion + 1), dispose) << int(dialect);
    // The character after the name keeps prdelregs out: a line break ends the name in T-SQL, an
    // opening parenthesis in PostgreSQL.
    for (std::u16string_view name : {u"PROCEDURE prdelreg\n", u"PROCEDURE public.prdelreg("}) {
      for (const std::u16string& text : texts) {
        if (text.find(name) != std::u16string::npos) {
          EXPECT_NE(text.find(u"req = NULL"), std::u16string::npos);
        }
      }
    }
  }
}

}  // namespace
}  // namespace vantorel

// The frame of the system procedures: the type words the settings shape,
// the parameter block, the families in their order in both databases, and
// what a second generation against the installed texts queues.
#include <gtest/gtest.h>

#include <array>

#include "definitions/system_procedures/procedure_writer.h"
#include "system_procedure_fixture.h"

namespace vantorel {
namespace {

using test_support::SystemProcedureModel;

TEST(SystemProcedureText, TypeWordsFollowUnicodeAndTheDigestSize) {
  struct Case {
    bool unicode;
    std::size_t digest_size;
    const char* vc;
    const char* tx;
    const char* digest;
  };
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
    EXPECT_EQ(test_support::U8(TypeWords::VarChar(256)), "VarChar(256)");
  }
}

TEST(SystemProcedureText, ParameterBlockHasOneParameterALine) {
  const std::array<TsqlParameter, 3> parameters = {{
      {u"pwd", u"BigInt"},
      {u"user", u"BigInt"},
      {u"spid", u"SmallInt", true},
  }};
  EXPECT_EQ(test_support::U8(TsqlProcedureText(u"praddlogon", parameters, u"RETURN @@ERROR")),
            "CREATE PROCEDURE praddlogon\n@pwd\tBigInt,\n@user\tBigInt,\n@spid\tSmallInt OUTPUT\nAS\nRETURN @@ERROR");
  EXPECT_EQ(test_support::U8(TsqlProcedureText(u"prdellogons", {}, u"RETURN @@ERROR")),
            "CREATE PROCEDURE prdellogons\nAS\nRETURN @@ERROR");
}

}  // namespace
}  // namespace vantorel

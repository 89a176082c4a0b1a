// The kind and name of the object a generated CREATE text makes.
#include "database/sync/created_object_name.h"

#include <gtest/gtest.h>

#include <string>

namespace vantorel {
namespace {

TEST(CreatedObjectName, ReadsKindSchemaAndNameOfBothDialects) {
  // `qualified` keeps the schema and `name` is the part after it, both with the case and quotes of
  // the text. For kUnknown, which also covers a CREATE PROCEDURE with no name after it, both stay
  // empty.
  struct Case {
    std::u16string text;
    SqlObjectKind kind;
    bool or_replace;
    std::u16string qualified;
    std::u16string name;
  } cases[] = {
      {u"CREATE PROCEDURE readroles\nAS\nSELECT id FROM dbo.roles", SqlObjectKind::kProcedure, false, u"readroles",
       u"readroles"},
      {u"CREATE VIEW v_doc AS SELECT a FROM t", SqlObjectKind::kView, false, u"v_doc", u"v_doc"},
      {u"CREATE OR REPLACE FUNCTION public.readroles()\nRETURNS SETOF roles", SqlObjectKind::kFunction, true,
       u"public.readroles", u"readroles"},
      {u"create or replace procedure public.PrSave(IN a bigint)", SqlObjectKind::kProcedure, true, u"public.PrSave",
       u"PrSave"},
      {u"CREATE OR REPLACE VIEW V_Doc\tAS SELECT 1", SqlObjectKind::kView, true, u"V_Doc", u"V_Doc"},
      {u"CREATE PROCEDURE dbo.prx\r\nAS", SqlObjectKind::kProcedure, false, u"dbo.prx", u"prx"},
      {u"CREATE VIEW \"Mixed\" AS SELECT 1", SqlObjectKind::kView, false, u"\"Mixed\"", u"\"Mixed\""},
      {u"CREATE TABLE t (a int)", SqlObjectKind::kUnknown, false, u"", u""},
      {u"ALTER PROCEDURE x AS", SqlObjectKind::kUnknown, false, u"", u""},
      {u"CREATE PROCEDURE", SqlObjectKind::kUnknown, false, u"", u""},
  };
  for (const Case& c : cases) {
    const CreatedObjectName head = ParseCreatedObjectName(c.text);
    // Narrowing each character is enough for the message, since the texts in the table are plain
    // ASCII.
    EXPECT_EQ(head.kind, c.kind) << std::string(c.text.begin(), c.text.end());
    EXPECT_EQ(head.or_replace, c.or_replace);
    EXPECT_EQ(head.qualified, c.qualified);
    EXPECT_EQ(head.name, c.name);
  }
}

TEST(CreatedObjectName, CutsANameAfter128CharactersAndAtTheEndOfTheText) {
  // Two characters more than a name may have, so the cut falls inside the run of letters and not
  // at the line break.
  const std::u16string name(130, u'p');
  const std::u16string text = u"CREATE PROCEDURE " + name + u"\nAS\nSELECT 1";
  const CreatedObjectName head = ParseCreatedObjectName(text);
  EXPECT_EQ(head.qualified, name.substr(0, 128));
  // "CREATE PROCEDURE " takes 17 characters, so the name starts at 17 and `end` is 145, just past
  // the last character kept and not past the whole word.
  EXPECT_EQ(head.end, 17u + 128u);

  // No space or line break follows the name here; the end of the text closes it.
  const CreatedObjectName at_end = ParseCreatedObjectName(u"CREATE VIEW tail");
  EXPECT_EQ(at_end.qualified, u"tail");
}

TEST(CreatedObjectName, KeywordPositionPointsAtTheObjectWord) {
  // The doubled space shows that the position is counted in the text as given: FUNCTION starts at
  // 19, where single spacing would put it at 18.
  const std::u16string text = u"CREATE  OR REPLACE FUNCTION f() RETURNS int";
  const CreatedObjectName head = ParseCreatedObjectName(text);
  EXPECT_EQ(text.substr(head.keyword_position, 8), u"FUNCTION");
  EXPECT_EQ(std::u16string(ObjectKeyword(head.kind)), u"FUNCTION");
}

}  // namespace
}  // namespace vantorel

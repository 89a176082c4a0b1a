/*
 * Checks how names and text are escaped before they go into SQL: plain identifiers stay bare,
 * others get the dialect's delimiters, and quotes inside literals are doubled.
 */
#include "database/ddl/sql_names.h"

#include <gtest/gtest.h>

#include "database/odbc/db_connect_params.h"

namespace vantorel {
namespace {

TEST(SqlNames, IdentifiersArePlainOnlyWhenSafe) {
  struct Case {
    std::u16string name;
    std::u16string sql_server;
    std::u16string postgres;
    std::u16string folded;
  };
  // Only the closing delimiter of the dialect is doubled: a]b becomes [a]]b] for SQL Server but
  // just "a]b" for PostgreSQL. Folding lowers plain names only, so Quote"d keeps its capital.
  const Case cases[] = {
      {u"vantorelCore", u"vantorelCore", u"vantorelCore", u"vantorelcore"},
      {u"_x9", u"_x9", u"_x9", u"_x9"},
      {u"9lives", u"[9lives]", u"\"9lives\"", u"9lives"},
      {u"my db", u"[my db]", u"\"my db\"", u"my db"},
      {u"a]b", u"[a]]b]", u"\"a]b\"", u"a]b"},
      {u"Quote\"d", u"[Quote\"d]", u"\"Quote\"\"d\"", u"Quote\"d"},
      {u"x;DROP", u"[x;DROP]", u"\"x;DROP\"", u"x;DROP"},
      {u"\u010Desky", u"[\u010Desky]", u"\"\u010Desky\"", u"\u010Desky"},
  };
  for (const auto& c : cases) {
    std::u16string sql_server;
    AppendIdentifier(sql_server, c.name, kDialectSqlServer);
    EXPECT_EQ(sql_server, c.sql_server);
    std::u16string postgres;
    AppendIdentifier(postgres, c.name, kDialectPostgreSql);
    EXPECT_EQ(postgres, c.postgres);
    EXPECT_EQ(FoldedIdentifier(c.name), c.folded);
  }
  EXPECT_FALSE(IsPlainIdentifier(u""));
}

TEST(SqlNames, LiteralTextDoublesSingleQuotes) {
  // The opening quote is already in the output and must stay single, as only the appended text is
  // escaped.
  std::u16string out = u"'";
  AppendLiteralText(out, u"O'Brien''s");
  out.push_back(u'\'');
  EXPECT_EQ(out, u"'O''Brien''''s'");
}

}  // namespace
}  // namespace vantorel

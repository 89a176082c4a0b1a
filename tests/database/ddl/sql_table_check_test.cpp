/*
 * Exercises CheckDefinition, which decides whether a table's names and defaults may be turned into
 * SQL, and the calls that add unique index members. Most cases start from the same small valid
 * table, apply one change to it through a callback, run the check with a capturing log and compare
 * both the verdict and the logged line. The length cases also cover names derived from the table
 * and its columns, such as pk_ and fk_ names, since those reach the server too.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "captured_log.h"
#include "database/ddl/sql_table_def.h"
#include "database/odbc/db_connect_params.h"

namespace vantorel {
namespace {

using test_support::CapturedLog;
using test_support::LoggedLine;

std::u16string RepeatedUnit(char16_t c, size_t n) { return std::u16string(n, c); }
// Narrows unit by unit, which keeps the text intact only for ASCII. The over-long names passed to
// it consist of ASCII characters.
std::string Ascii(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// A small valid table: key column id, indexed column Name with a text
// default, column customer referencing another table.
struct Tables {
  // The key, the index and the reference make the table need one pk_, one i_ and one fk_ name, so
  // the length cases can remove or stretch each of them separately.
  Tables(uint8_t dialect, std::u16string table_name, bool foreign_keys)
      : target(1, dialect, u"Customers", true, true), table(3, dialect, std::move(table_name), foreign_keys, false) {
    target.Column(0).name = u"id";
    table.Column(0).name = u"id";
    table.Column(0).flags = SqlColumnDef::kPrimaryKey;
    table.Column(1).name = u"Name";
    table.Column(1).type_code = kSqlVarChar;
    table.Column(1).size = 40;
    table.Column(1).flags = SqlColumnDef::kIndexed;
    // The quote is deliberate: a text default may contain one and the definition still passes,
    // whereas numeric and bit defaults are held to numbers.
    table.Column(1).default_value = u"it's";
    table.Column(2).name = u"customer";
    table.Column(2).referenced_column = &target.Column(0);
  }
  // Must stay declared before table. Members are destroyed in reverse order, so the column
  // pointing into target goes away before target does.
  SqlTableDef target;
  SqlTableDef table;
};

using Change = std::function<void(Tables&)>;

TEST(SqlTableCheck, AValidDefinitionPasses) {
  for (uint8_t dialect : {kDialectSqlServer, kDialectPostgreSql}) {
    Tables t(dialect, u"Orders", true);
    // Both unique indexes are added so that their derived names are part of a definition that
    // passes.
    ASSERT_TRUE(t.table.AddUniqueIndexColumn(1));
    ASSERT_TRUE(t.table.AddPrimaryUniqueIndexColumn(0));
    CapturedLog log;
    EXPECT_TRUE(t.table.CheckDefinition(&log));
    EXPECT_TRUE(log.lines().empty());
  }
}

// The logged place tells what was refused: the table name alone, Table.column for a name, or
// Table.column = value for a default. A bad name in the referenced table is reported under that
// table, as in Customers.i d, although the check runs on Orders.
TEST(SqlTableCheck, BadNamesAndDefaultsAreRefusedWithTheirPlace) {
  struct Case {
    const char* what;
    std::u16string table_name;
    Change change;
    LoggedLine expected;
  };
  const auto nothing = [](Tables&) {};
  const Case cases[] = {
      {"blank in the table name", u"my table", nothing, {kMsgBadDefinitionName, "my table"}},
      {"quote in the table name", u"t\"x", nothing, {kMsgBadDefinitionName, "t\"x"}},
      {"quote in a column name",
       u"Orders",
       [](Tables& t) { t.table.Column(1).name = u"a\"b"; },
       {kMsgBadDefinitionName, "Orders.a\"b"}},
      {"single quote in a column name",
       u"Orders",
       [](Tables& t) { t.table.Column(1).name = u"x'); DROP TABLE y; --"; },
       {kMsgBadDefinitionName, "Orders.x'); DROP TABLE y; --"}},
      {"blank in a column name",
       u"Orders",
       [](Tables& t) { t.table.Column(1).name = u"first name"; },
       {kMsgBadDefinitionName, "Orders.first name"}},
      {"leading digit",
       u"Orders",
       [](Tables& t) { t.table.Column(0).name = u"1st"; },
       {kMsgBadDefinitionName, "Orders.1st"}},
      {"empty column name",
       u"Orders",
       [](Tables& t) { t.table.Column(2).name = u""; },
       {kMsgBadDefinitionName, "Orders."}},
      {"letter outside ASCII",
       u"Orders",
       [](Tables& t) { t.table.Column(2).name = u"n\u00e1zev"; },
       {kMsgBadDefinitionName, "Orders.n\u00e1zev"}},
      {"previous name",
       u"Orders",
       [](Tables& t) { t.table.Column(2).previous_name = u"old name"; },
       {kMsgBadDefinitionName, "Orders.old name"}},
      {"referenced column",
       u"Orders",
       [](Tables& t) { t.target.Column(0).name = u"i d"; },
       {kMsgBadDefinitionName, "Customers.i d"}},
      {"numeric default",
       u"Orders",
       [](Tables& t) { t.table.Column(0).default_value = u"1 OR 1=1"; },
       {kMsgBadNumericDefault, "Orders.id = 1 OR 1=1"}},
      {"bit default",
       u"Orders",
       [](Tables& t) {
         // A bit default has to be given as a number even for PostgreSQL, where the written text
         // is true; the word itself is refused.
         t.table.Column(2).type_code = kSqlBit;
         t.table.Column(2).default_value = u"true";
       },
       {kMsgBadNumericDefault, "Orders.customer = true"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Tables t(kDialectPostgreSql, c.table_name, true);
    c.change(t);
    CapturedLog log;
    EXPECT_FALSE(t.table.CheckDefinition(&log));
    // Comparing the whole list also fails if the single fault is reported twice.
    EXPECT_EQ(log.lines(), std::vector<LoggedLine>{c.expected});
    // The log is optional: without one the verdict stays the same.
    EXPECT_FALSE(t.table.CheckDefinition(nullptr));
  }
}

// PostgreSQL accepts names of up to 63 characters and SQL Server up to 128. A derived name counts
// only if it would be written, so clearing the index flag or turning foreign keys off makes an
// otherwise too long definition pass.
TEST(SqlTableCheck, NamesAndDerivedNamesKeepTheDialectsLength) {
  struct Case {
    const char* what;
    uint8_t dialect;
    std::u16string table_name;
    bool foreign_keys;
    Change change;
    std::u16string too_long;  // empty: the definition passes
  };
  const std::u16string t56 = RepeatedUnit(u't', 56);
  const std::u16string t60 = RepeatedUnit(u't', 60);
  const std::u16string t61 = RepeatedUnit(u't', 61);
  const std::u16string t64 = RepeatedUnit(u't', 64);
  const std::u16string c53 = RepeatedUnit(u'c', 53);
  const std::u16string c54 = RepeatedUnit(u'c', 54);
  const auto nothing = [](Tables&) {};
  // Leaves only the primary key to derive a name from.
  const auto key_only = [](Tables& t) {
    // Without this the other derived names would get in the way: for a table of 60 letters pk_
    // gives 63 and fits, but i_, the table and _Name would give 2 + 60 + 5 = 67.
    t.table.Column(1).flags = 0;
    t.table.Column(2).referenced_column = nullptr;
  };
  const auto with_unique = [&](Tables& t) {
    key_only(t);
    EXPECT_TRUE(t.table.AddUniqueIndexColumn(1));
  };
  // The lengths sit on either side of the limit. For Orders, fk_Orders_ takes 10 characters, so a
  // column of 53 gives 63 and passes while 54 gives 64. For i_ and _unique a table of 54 gives 2 +
  // 54 + 7 = 63. On SQL Server a table of 56 needs fk_ + 56 + _customer = 68 characters, which
  // would fail on PostgreSQL.
  const Case cases[] = {
      {"table of 63 on PostgreSQL", kDialectPostgreSql, RepeatedUnit(u't', 63), true, key_only,
       u"pk_" + RepeatedUnit(u't', 63)},
      {"table of 64 on PostgreSQL", kDialectPostgreSql, t64, true, nothing, t64},
      {"table of 64 on SQL Server", kDialectSqlServer, t64, true, nothing, u""},
      {"table of 129 on SQL Server", kDialectSqlServer, RepeatedUnit(u't', 129), true, nothing,
       RepeatedUnit(u't', 129)},
      {"pk_ at 63", kDialectPostgreSql, t60, true, key_only, u""},
      {"pk_ at 64", kDialectPostgreSql, t61, true, key_only, u"pk_" + t61},
      {"fk_ at 63", kDialectPostgreSql, u"Orders", true, [&](Tables& t) { t.table.Column(2).name = c53; }, u""},
      {"fk_ at 64", kDialectPostgreSql, u"Orders", true, [&](Tables& t) { t.table.Column(2).name = c54; },
       u"fk_Orders_" + c54},
      {"fk_ not written without foreign keys", kDialectPostgreSql, u"Orders", false,
       [&](Tables& t) { t.table.Column(2).name = c54; }, u""},
      {"i_ at 64", kDialectPostgreSql, u"Orders", true,
       [&](Tables& t) {
         t.table.Column(1).name = RepeatedUnit(u'c', 55);
         t.table.Column(2).referenced_column = nullptr;
       },
       u"i_Orders_" + RepeatedUnit(u'c', 55)},
      {"i_ not written without an index", kDialectPostgreSql, u"Orders", true,
       [&](Tables& t) {
         // The column name alone has 55 characters and fits; only the index name of 64 would not,
         // and with the flag cleared it is not needed.
         t.table.Column(1).name = RepeatedUnit(u'c', 55);
         t.table.Column(1).flags = 0;
         t.table.Column(2).referenced_column = nullptr;
       },
       u""},
      {"i_..._unique at 63", kDialectPostgreSql, RepeatedUnit(u't', 54), true, with_unique, u""},
      {"i_..._unique at 64", kDialectPostgreSql, RepeatedUnit(u't', 55), true, with_unique,
       u"i_" + RepeatedUnit(u't', 55) + u"_unique"},
      {"pki_..._unique at 64", kDialectPostgreSql, RepeatedUnit(u't', 53), true,
       [&](Tables& t) {
         key_only(t);
         EXPECT_TRUE(t.table.AddPrimaryUniqueIndexColumn(0));
       },
       u"pki_" + RepeatedUnit(u't', 53) + u"_unique"},
      {"derived names on SQL Server", kDialectSqlServer, t56, true, nothing, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Tables t(c.dialect, c.table_name, c.foreign_keys);
    c.change(t);
    CapturedLog log;
    // An empty too_long stands for success, so this one field drives both the expected verdict and
    // the expected log.
    EXPECT_EQ(t.table.CheckDefinition(&log), c.too_long.empty());
    if (c.too_long.empty()) {
      EXPECT_TRUE(log.lines().empty());
    } else {
      const std::vector<LoggedLine> expected{{kMsgDefinitionNameTooLong, Ascii(c.too_long)}};
      EXPECT_EQ(log.lines(), expected);
    }
  }
}

TEST(SqlTableCheck, UniqueIndexMembersMustBeColumns) {
  SqlTableDef table(2, kDialectPostgreSql, u"t", false, false);
  EXPECT_TRUE(table.AddUniqueIndexColumn(1));
  // With two columns the valid positions are 0 and 1, so 2 is the first one past the end. A
  // refused position leaves the list as it was, which the checks below confirm.
  EXPECT_FALSE(table.AddUniqueIndexColumn(2));
  EXPECT_FALSE(table.AddPrimaryUniqueIndexColumn(5));
  EXPECT_EQ(table.unique_index_columns(), std::vector<size_t>{1});
  EXPECT_TRUE(table.primary_unique_index_columns().empty());
}

}  // namespace
}  // namespace vantorel

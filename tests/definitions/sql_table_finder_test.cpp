// The SQL table finder: which fields a free SQL text searches on, found by
// plain text scanning, and what it does with them in its two modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "support/sales_model.h"

namespace vantorel {
namespace {

using test_support::SalesModel;
using Counts = std::map<std::string, uint64_t>;

struct FinderCase {
  const char* what;
  std::u16string_view sql;
  Counts counts;
};

TEST(SqlTableFinder, CountsWhatEachTextSearchesOn) {
  const FinderCase kCases[] = {
      {"select-list references before the first table are not read",
       u"SELECT x.name FROM dbo.rt_orders AS x WHERE x.total > 5",
       {{"rt_orders.total", 1}}},
      {"the PostgreSQL form without dbo. finds the same",
       u"SELECT x.name FROM rt_orders AS x WHERE x.total > 5",
       {{"rt_orders.total", 1}}},
      {"a column runs to white space, so a=1 is not a column",
       u"FROM rt_items AS t WHERE t.qty=1 AND t.price = 2",
       {{"rt_items.price", 1}}},
      {"a table without an alias contributes nothing", u"SELECT * FROM rt_orders WHERE total > 5", {}},
      {"the -!- suffix is not part of the stem", u"FROM dbo.rt_items-!- AS i WHERE i.qty > 0", {{"rt_items.qty", 1}}},
      {"keywords, AS and aliases in any case",
       u"select O.status fRoM rt_orders aS O wHeRe o.total > 1 or O.name = 2",
       {{"rt_orders.name", 1}, {"rt_orders.total", 1}}},
      {"a join names a second array",
       u"SELECT o.name FROM rt_orders AS o JOIN dbo.rt_items AS i ON i.tak = o.pdk WHERE i.qty > 1 AND o.status = 2",
       {{"rt_items.qty", 1}, {"rt_orders.status", 1}}},
      {"the same array twice under two aliases",
       u"FROM rt_orders AS a JOIN rt_orders AS b ON b.status = a.status",
       {{"rt_orders.status", 2}}},
      {"a table without an alias does not take the next table's",
       u"SELECT o.total FROM rt_orders JOIN rt_items AS o ON o.qty > 0 WHERE o.total > 1",
       {{"rt_items.qty", 1}}},
      {"every reference counts", u"FROM rt_orders AS o WHERE o.total > 1 OR o.total < 0", {{"rt_orders.total", 2}}},
      {"white space of any kind and a closing parenthesis end names",
       u"FROM\n\t rt_orders\t AS \no\r\nWHERE (o.total)\n> 1 AND (o.status\t= 2)",
       {{"rt_orders.status", 1}, {"rt_orders.total", 1}}},
      {"AS needs a blank on both sides", u"FROM rt_orders\tAS o WHERE o.total = 1", {}},
      {"a subquery's table after (",
       u"SELECT 1 FROM (SELECT * FROM rt_items AS i WHERE i.price > 0) AS s",
       {{"rt_items.price", 1}}},
      {"an unknown table", u"FROM rt_unknown AS u WHERE u.total > 1", {}},
      {"dbo. and rt_ only in lower case", u"FROM DBO.RT_orders AS o WHERE o.total > 1", {}},
      {"a field outside role 1's current definition", u"FROM rt_orders AS o WHERE o.hidden = 1", {}},
      {"column names compare exactly", u"FROM rt_orders AS o WHERE o.TOTAL = 1", {}},
      {"no key, indexed or author field", u"FROM rt_orders AS o WHERE o.pdk = 1 AND o.code = 2 AND o.fdk1 = 3", {}},
      {"a keyword at the very end", u"SELECT 1 FROM", {}},
      {"a keyword and one character at the end", u"SELECT 1 FROM ", {}},
      {"a prefix at the very end", u"SELECT 1 FROM dbo.rt_", {}},
      {"AS at the very end", u"SELECT 1 FROM rt_orders AS ", {}},
      {"an alias at the very end", u"SELECT 1 FROM rt_orders AS o WHERE o", {}},
      {"an alias and its dot at the very end", u"SELECT 1 FROM rt_orders AS o WHERE o.", {}},
      {"an empty alias before ) names nothing", u"SELECT (1 FROM rt_orders AS ) WHERE x.total = 1 AND .total = 2", {}},
      {"an empty text", u"", {}},
  };
  for (const FinderCase& scan : kCases) {
    SCOPED_TRACE(scan.what);
    SalesModel model;
    EXPECT_EQ(model.context().FindSqlTables(scan.sql, false), !scan.counts.empty());
    EXPECT_EQ(model.Counts(), scan.counts);
  }
}

struct EligibilityCase {
  std::u16string name;
  bool eligible;
};

// Every field searched on that has no index yet, except the keys and the
// fields the server fills with who wrote or may read a document.
TEST(SqlTableFinder, MarksOrCountsOnlyEligibleFields) {
  const EligibilityCase kCases[] = {
      {u"total", true},      // plain
      {u"number", true},     // unique, an index asked for but not made
      {u"xc_lauth", true},   // the last author is not excluded
      {u"code", false},      // indexed
      {u"pdk", false},       // primary key
      {u"fdk1", false},      // foreign key
      {u"xc_auth", false},   // author
      {u"xc_rauth", false},  // reading author
  };
  for (const EligibilityCase& row : kCases) {
    const std::u16string sql = u"SELECT * FROM rt_orders AS o WHERE o." + row.name + u" = 1";
    SCOPED_TRACE(NSquemot::ToUtf8(sql));
    SalesModel counted;
    EXPECT_EQ(counted.context().FindSqlTables(sql, false), row.eligible);
    EXPECT_EQ(counted.context().query_field_usage().count(&counted.OrdersField(row.name)), row.eligible ? 1U : 0U);

    SalesModel marked;
    DataFieldDefinition& field = marked.OrdersField(row.name);
    const uint8_t flags_before = field.option_flags;
    EXPECT_EQ(marked.context().FindSqlTables(sql, true), row.eligible);
    const uint8_t expected =
        row.eligible ? flags_before | option_flag::kIndexed | option_flag::kIndexRequested : flags_before;
    EXPECT_EQ(field.option_flags, expected);
  }
  // The owner key lives in the child array.
  SalesModel model;
  EXPECT_FALSE(model.context().FindSqlTables(u"FROM rt_items AS i WHERE i.tak = 1", false));
  EXPECT_FALSE(model.context().FindSqlTables(u"FROM rt_items AS i WHERE i.tak = 1", true));
  EXPECT_EQ(model.ItemsField(u"tak").option_flags, 0);
  EXPECT_TRUE(model.context().query_field_usage().empty());
}

TEST(SqlTableFinder, MarkingFlagsFieldsAndCountingOnlyCounts) {
  const std::u16string_view kSql =
      u"SELECT o.name FROM rt_orders AS o JOIN rt_items AS i ON i.tak = o.pdk WHERE i.qty > 1 AND o.status = 2";
  SalesModel model;
  DataFieldDefinition& qty = model.ItemsField(u"qty");
  DataFieldDefinition& status = model.OrdersField(u"status");
  DataFieldDefinition& name = model.OrdersField(u"name");

  EXPECT_TRUE(model.context().FindSqlTables(kSql, false));
  EXPECT_EQ(model.Counts(), (Counts{{"rt_items.qty", 1}, {"rt_orders.status", 1}}));
  EXPECT_EQ(qty.option_flags, 0);
  EXPECT_EQ(status.option_flags, 0);

  EXPECT_TRUE(model.context().FindSqlTables(kSql, true));
  EXPECT_EQ(qty.option_flags, option_flag::kIndexed | option_flag::kIndexRequested);
  EXPECT_EQ(status.option_flags, option_flag::kIndexed | option_flag::kIndexRequested);
  EXPECT_EQ(name.option_flags, 0);  // only in the select list
  EXPECT_EQ(model.Counts(), (Counts{{"rt_items.qty", 1}, {"rt_orders.status", 1}}));

  // Marked fields are indexed now: neither mode finds them again.
  EXPECT_FALSE(model.context().FindSqlTables(kSql, false));
  EXPECT_FALSE(model.context().FindSqlTables(kSql, true));
  EXPECT_EQ(model.Counts(), (Counts{{"rt_items.qty", 1}, {"rt_orders.status", 1}}));
}

// Each prefix lies in a heap block of exactly its size, so the address
// sanitizer reports any read past the end of the text.
TEST(SqlTableFinder, AQueryCutAnywhereIsNotReadPastItsEnd) {
  const std::u16string_view kSql =
      u"SELECT o.name FROM dbo.rt_orders-!- AS o JOIN rt_items AS i ON i.tak = o.pdk "
      u"WHERE (i.qty > 1) AND o.status = 2 AND o.total";
  SalesModel counting;
  SalesModel marking;
  for (std::size_t length = 0; length <= kSql.size(); ++length) {
    SCOPED_TRACE(length);
    auto copy = std::make_unique<char16_t[]>(length);
    std::copy_n(kSql.data(), length, copy.get());
    const std::u16string_view prefix(copy.get(), length);
    const bool counted = counting.context().FindSqlTables(prefix, false);
    EXPECT_EQ(counted, !counting.context().ListQueryFieldUsage().empty());
    (void)marking.context().FindSqlTables(prefix, true);  // the flags are checked below
  }
  // The whole text ends in a column name that runs to the end.
  EXPECT_TRUE(counting.context().FindSqlTables(kSql, false));
  EXPECT_EQ(counting.Counts(), (Counts{{"rt_items.qty", 1}, {"rt_orders.status", 1}, {"rt_orders.total", 1}}));
  for (const char16_t* name : {u"total", u"status"}) {
    EXPECT_NE(marking.OrdersField(name).option_flags & option_flag::kIndexRequested, 0);
  }
  EXPECT_NE(marking.ItemsField(u"qty").option_flags & option_flag::kIndexRequested, 0);
  EXPECT_EQ(marking.OrdersField(u"name").option_flags & option_flag::kIndexRequested, 0);
}

}  // namespace
}  // namespace vantorel

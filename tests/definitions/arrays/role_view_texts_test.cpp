// The per-role views of an array table on both dialects: the select list
// under fullviews, the plain selects, and the rewriting of an admin-select
// (parameter block, key item, deleted filter after the first WHERE outside
// parentheses).
#include "definitions/arrays/role_view_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/odbc/db_connect_params.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

// Checks the view texts as pure string building, without a database or a model. RoleSelectList
// turns column descriptions into a select list, and BuildRoleViewTexts puts such a list into the
// view of one role and, for a nested array, into a second view that also shows deleted rows. The
// tests fill RoleViewInputs by hand and compare complete texts, so spacing and line breaks count
// too. Both dialects go through the same inputs, with only the dialect and the select list
// exchanged.
std::string ViewU8(const std::u16string& text) { return NSquemot::ToUtf8(text); }

TEST(RoleViewTextsTest, SelectListShowsHiddenColumnsAsNullOnlyUnderFullViews) {
  // Each entry is a column name, whether the role may see it, and its SQL type. The middle one is
  // hidden, so its place between two visible ones shows that the column order is kept.
  const std::vector<RoleViewColumn> columns = {
      {u"pdk", true, u"bigint"}, {u"title", false, u"varchar(40)"}, {u"due", true, u"timestamp"}};
  // The alias is quoted on SQL Server and bare on PostgreSQL. A hidden column becomes a plain NULL
  // on the first and a NULL cast to the column's type on the second.
  EXPECT_EQ(ViewU8(RoleSelectList(kDialectSqlServer, columns, false)), "tb.pdk AS 'pdk', tb.due AS 'due'");
  EXPECT_EQ(ViewU8(RoleSelectList(kDialectSqlServer, columns, true)),
            "tb.pdk AS 'pdk', NULL AS 'title', tb.due AS 'due'");
  EXPECT_EQ(ViewU8(RoleSelectList(kDialectPostgreSql, columns, false)), "tb.pdk AS pdk, tb.due AS due");
  EXPECT_EQ(ViewU8(RoleSelectList(kDialectPostgreSql, columns, true)),
            "tb.pdk AS pdk, NULL::varchar(40) AS title, tb.due AS due");
  // With its only column hidden and no full views, the list is empty, so a caller has to be ready
  // for a role that has nothing to select.
  EXPECT_EQ(ViewU8(RoleSelectList(kDialectSqlServer, {{u"title", false, u"varchar(40)"}}, false)), "");
}

TEST(RoleViewTextsTest, PlainSelects) {
  RoleViewInputs root;
  root.dialect = kDialectSqlServer;
  root.stem = u"orders";
  root.role = 3;
  root.node_present = true;
  root.select_list = u"tb.pdk AS 'pdk'";
  RoleViewTexts texts = BuildRoleViewTexts(root);
  EXPECT_EQ(ViewU8(texts.view), "CREATE VIEW orders3\nAS\nSELECT tb.pdk AS 'pdk' FROM dbo.rt_orders AS tb");
  // A root array has no view of deleted rows; the empty text stands for that.
  EXPECT_TRUE(texts.deleted_view.empty());
  // Without the node the select becomes DISTINCT, so rows that agree in all listed columns appear
  // once; otherwise the text is the same as before.
  root.node_present = false;
  EXPECT_EQ(ViewU8(BuildRoleViewTexts(root).view),
            "CREATE VIEW orders3\nAS\nSELECT DISTINCT tb.pdk AS 'pdk' FROM dbo.rt_orders AS tb");

  RoleViewInputs nested;
  nested.dialect = kDialectPostgreSql;
  // A nested array adds __order__ and __deleted__ after the given list, and its normal view
  // filters on __deleted__.
  nested.nested = true;
  nested.stem = u"orders_items";
  nested.role = 12;
  nested.node_present = true;
  nested.select_list = u"tb.qty AS qty";
  texts = BuildRoleViewTexts(nested);
  EXPECT_EQ(ViewU8(texts.view),
            "CREATE VIEW orders_items12\nAS\nSELECT tb.qty AS qty, tb.__order__, tb.__deleted__ "
            "FROM public.rt_orders_items AS tb WHERE tb.__deleted__ = false");
  // The second view has the same columns under a name with a leading underscore, but no filter, so
  // it returns deleted and undeleted rows alike.
  EXPECT_EQ(ViewU8(texts.deleted_view),
            "CREATE VIEW _orders_items12\nAS\nSELECT tb.qty AS qty, tb.__order__, tb.__deleted__ "
            "FROM public.rt_orders_items AS tb");
  // Only the dialect and the list change here: the schema turns from public to dbo and the filter
  // value from false to 0.
  nested.dialect = kDialectSqlServer;
  nested.select_list = u"tb.qty AS 'qty'";
  EXPECT_EQ(ViewU8(BuildRoleViewTexts(nested).view),
            "CREATE VIEW orders_items12\nAS\nSELECT tb.qty AS 'qty', tb.__order__, tb.__deleted__ "
            "FROM dbo.rt_orders_items AS tb WHERE tb.__deleted__ = 0");
}

// One admin-select with its four expected results. Both dialects start from the same source text,
// so differences between the expected texts come from the dialect alone.
struct AdminCase {
  const char* name;
  bool nested;
  std::u16string admin_select;
  // The view bodies after "CREATE VIEW ...\nAS\n"; the deleted-rows view only
  // for a nested array.
  std::string sql_server_view;
  // Empty for a root array, where the test expects no second view at all.
  std::string sql_server_deleted_view;
  std::string postgres_view;
  std::string postgres_deleted_view;
};

const std::vector<AdminCase>& AdminCases() {
  // In the bracket case [USERID] becomes __pars.__userid, and the __pars block is joined just
  // before the WHERE. The old condition goes into parentheses behind the deleted filter because
  // AND binds tighter than OR: without them, "__deleted__ = false AND a OR b" would let deleted
  // rows through whenever b holds. With a WHERE only inside a sub-select, the filter is appended
  // as a new WHERE at the end. The key item gives way to the select list only in its lower-case
  // form; in capitals it stays.
  static const std::vector<AdminCase> cases = {
      {"no parameters, balanced WHERE", true, u"SELECT tb.psk as 'key' FROM rt_orders_items AS tb WHERE tb.qty > 0",
       "SELECT tb.qty AS 'qty', tb.__order__, tb.__deleted__ FROM rt_orders_items AS tb "
       "WHERE tb.__deleted__ = 0 AND (tb.qty > 0)",
       "SELECT tb.qty AS 'qty', tb.__order__, tb.__deleted__ FROM rt_orders_items AS tb WHERE tb.qty > 0",
       "SELECT tb.qty AS qty, tb.__order__, tb.__deleted__ FROM rt_orders_items AS tb "
       "WHERE tb.__deleted__ = false AND (tb.qty > 0)",
       "SELECT tb.qty AS qty, tb.__order__, tb.__deleted__ FROM rt_orders_items AS tb WHERE tb.qty > 0"},
      {"bracketed names in capitals", true,
       u"SELECT tb.psk as 'key' FROM rt_orders_items AS tb WHERE tb.owner = [USERID] OR [IsAdmin] = 1",
       "WITH __pars AS (SELECT __userid = dbo.userid(), __isadmin = dbo.isadmin())\n"
       "SELECT tb.qty AS 'qty', tb.__order__, tb.__deleted__ FROM rt_orders_items AS tb JOIN __pars ON 1=1 "
       "WHERE tb.__deleted__ = 0 AND (tb.owner = __pars.__userid OR __pars.__isadmin = 1)",
       "WITH __pars AS (SELECT __userid = dbo.userid(), __isadmin = dbo.isadmin())\n"
       "SELECT tb.qty AS 'qty', tb.__order__, tb.__deleted__ FROM rt_orders_items AS tb JOIN __pars ON 1=1 "
       "WHERE tb.owner = __pars.__userid OR __pars.__isadmin = 1",
       "WITH __pars AS (SELECT userid() AS __userid, isadmin() AS __isadmin)\n"
       "SELECT tb.qty AS qty, tb.__order__, tb.__deleted__ FROM rt_orders_items AS tb JOIN __pars ON 1=1 "
       "WHERE tb.__deleted__ = false AND (tb.owner = __pars.__userid OR __pars.__isadmin = 1)",
       "WITH __pars AS (SELECT userid() AS __userid, isadmin() AS __isadmin)\n"
       "SELECT tb.qty AS qty, tb.__order__, tb.__deleted__ FROM rt_orders_items AS tb JOIN __pars ON 1=1 "
       "WHERE tb.owner = __pars.__userid OR __pars.__isadmin = 1"},
      {"key item in capitals is kept", true, u"SELECT TB.PSK AS 'KEY' FROM rt_orders_items AS tb",
       "SELECT TB.PSK AS 'KEY' FROM rt_orders_items AS tb WHERE tb.__deleted__ = 0",
       "SELECT TB.PSK AS 'KEY' FROM rt_orders_items AS tb",
       "SELECT TB.PSK AS 'KEY' FROM rt_orders_items AS tb WHERE tb.__deleted__ = false",
       "SELECT TB.PSK AS 'KEY' FROM rt_orders_items AS tb"},
      {"WHERE only inside a sub-select", true,
       u"SELECT tb.psk as 'key' FROM rt_orders_items AS tb JOIN (SELECT tak FROM rt_orders_items WHERE qty > 1) "
       u"AS big ON big.tak = tb.tak",
       "SELECT tb.qty AS 'qty', tb.__order__, tb.__deleted__ FROM rt_orders_items AS tb JOIN (SELECT tak FROM "
       "rt_orders_items WHERE qty > 1) AS big ON big.tak = tb.tak WHERE tb.__deleted__ = 0",
       "SELECT tb.qty AS 'qty', tb.__order__, tb.__deleted__ FROM rt_orders_items AS tb JOIN (SELECT tak FROM "
       "rt_orders_items WHERE qty > 1) AS big ON big.tak = tb.tak",
       "SELECT tb.qty AS qty, tb.__order__, tb.__deleted__ FROM rt_orders_items AS tb JOIN (SELECT tak FROM "
       "rt_orders_items WHERE qty > 1) AS big ON big.tak = tb.tak WHERE tb.__deleted__ = false",
       "SELECT tb.qty AS qty, tb.__order__, tb.__deleted__ FROM rt_orders_items AS tb JOIN (SELECT tak FROM "
       "rt_orders_items WHERE qty > 1) AS big ON big.tak = tb.tak"},
      {"balanced WHERE after a sub-select's", true,
       u"SELECT tb.psk as 'key' FROM (SELECT * FROM rt_orders_items WHERE qty > 1) AS tb "
       u"WHERE tb.tak IN (SELECT pdk FROM rt_orders WHERE title = 'x')",
       "SELECT tb.qty AS 'qty', tb.__order__, tb.__deleted__ FROM (SELECT * FROM rt_orders_items WHERE qty > 1) "
       "AS tb WHERE tb.__deleted__ = 0 AND (tb.tak IN (SELECT pdk FROM rt_orders WHERE title = 'x'))",
       "SELECT tb.qty AS 'qty', tb.__order__, tb.__deleted__ FROM (SELECT * FROM rt_orders_items WHERE qty > 1) "
       "AS tb WHERE tb.tak IN (SELECT pdk FROM rt_orders WHERE title = 'x')",
       "SELECT tb.qty AS qty, tb.__order__, tb.__deleted__ FROM (SELECT * FROM rt_orders_items WHERE qty > 1) "
       "AS tb WHERE tb.__deleted__ = false AND (tb.tak IN (SELECT pdk FROM rt_orders WHERE title = 'x'))",
       "SELECT tb.qty AS qty, tb.__order__, tb.__deleted__ FROM (SELECT * FROM rt_orders_items WHERE qty > 1) "
       "AS tb WHERE tb.tak IN (SELECT pdk FROM rt_orders WHERE title = 'x')"},
      {"root: key item, no deleted filter", false, u"SELECT tb.pdk as 'key' FROM rt_orders AS tb WHERE [isGuest] = 0",
       "WITH __pars AS (SELECT __isguest = dbo.isguest())\nSELECT tb.qty AS 'qty' FROM rt_orders AS tb "
       "JOIN __pars ON 1=1 WHERE __pars.__isguest = 0",
       "",
       "WITH __pars AS (SELECT isguest() AS __isguest)\nSELECT tb.qty AS qty FROM rt_orders AS tb "
       "JOIN __pars ON 1=1 WHERE __pars.__isguest = 0",
       ""},
  };
  return cases;
}

TEST(RoleViewTextsTest, AdminSelectRewriting) {
  for (const AdminCase& c : AdminCases()) {
    SCOPED_TRACE(c.name);
    RoleViewInputs inputs;
    inputs.nested = c.nested;
    inputs.stem = c.nested ? u"orders_items" : u"orders";
    inputs.role = 1;
    inputs.node_present = true;
    // The inputs hold only a pointer, so the string has to outlive both builds below; it belongs
    // to the static case table.
    inputs.admin_select = &c.admin_select;
    const std::string head = c.nested ? "CREATE VIEW orders_items1\nAS\n" : "CREATE VIEW orders1\nAS\n";
    // Needed for nested cases only; for a root the comparison below is with an empty string.
    const std::string deleted_head = "CREATE VIEW _orders_items1\nAS\n";

    inputs.dialect = kDialectSqlServer;
    // The list must be written in the style of the dialect set above, as it is put in place of the
    // key item unchanged.
    inputs.select_list = u"tb.qty AS 'qty'";
    RoleViewTexts texts = BuildRoleViewTexts(inputs);
    EXPECT_EQ(ViewU8(texts.view), head + c.sql_server_view);
    EXPECT_EQ(ViewU8(texts.deleted_view), c.nested ? deleted_head + c.sql_server_deleted_view : "");

    // The same inputs object is used again, so everything except the dialect and the list stays as
    // it was for SQL Server.
    inputs.dialect = kDialectPostgreSql;
    inputs.select_list = u"tb.qty AS qty";
    texts = BuildRoleViewTexts(inputs);
    EXPECT_EQ(ViewU8(texts.view), head + c.postgres_view);
    EXPECT_EQ(ViewU8(texts.deleted_view), c.nested ? deleted_head + c.postgres_deleted_view : "");
  }
}

// The square brackets make the parameter: [StatTs] counts whatever its letter case, while the
// ordinary call statts(1) without brackets does not.
TEST(RoleViewTextsTest, StatisticsParameterIsDetectedInAnyCase) {
  EXPECT_TRUE(UsesStatisticsParameter(u"SELECT tb.pdk as 'key' FROM rt_a AS tb WHERE [StatTs] > 0"));
  EXPECT_FALSE(UsesStatisticsParameter(u"SELECT tb.pdk as 'key' FROM rt_a AS tb WHERE statts(1) > 0"));
}

}  // namespace
}  // namespace vantorel

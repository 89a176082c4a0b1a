// URL query clauses: conditions with their groups and connectives in query
// order, literals of each field kind, orderings and paging, and the items
// that are refused with the parameter name or value that cannot be used.
#include "services/api/api_query_clauses.h"

#include <gtest/gtest.h>

#include <string>

#include "api_test_support.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

// Runs raw query strings through BuildApiQueryClauses and compares the condition, ordering and
// paging texts exactly or, for a refused query, the name or value reported back. Build wraps a
// query in a GET request, parses it and copies the UTF-16 results into this UTF-8 struct, so the
// tests compare plain strings. The fixture's service supplies the default size and ordering that
// show up in the expected texts.
struct Clauses {
  bool ok = false;
  std::string where;
  std::string sort;
  std::string page;
  std::string where_url;
  std::string sort_url;
  std::string page_url;
  std::string failed;
};

class ApiQueryClausesTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so Build can use service_ unchecked.
  // DEFAULT_EXPR is the ordering of a query without a sort item, and 50 is the size without
  // page.size: page.limit=2 then gives TOP 100.
  void SetUp() override {
    service_ = test_support::LoadApiService(world_, "default-size=\"50\" default-sort=\"DEFAULT_EXPR\"");
    ASSERT_NE(service_, nullptr);
  }

  // `query` as received, "?" and all; empty for none.
  Clauses Build(const std::string& query) const {
    // The query goes into the request line as it is, so a space in it has to be written %20; a
    // bare one would end the request target.
    std::unique_ptr<HttpRequest> request =
        test_support::ParseApiRequest("GET /soap/service/svc" + query + " HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_NE(request, nullptr);
    Clauses out;
    // ASSERT_NE cannot be used in a function that returns a value, so a request that does not
    // parse is answered with ok still false.
    if (request == nullptr) return out;
    ApiQueryClauses clauses;
    // Filled beforehand to show that the builder replaces old text: the case without a query
    // expects an empty condition.
    clauses.where = u"left over";
    std::u16string failed;
    out.ok = BuildApiQueryClauses(*service_, *request, clauses, failed);
    out.where = NSquemot::ToUtf8(clauses.where);
    out.sort = NSquemot::ToUtf8(clauses.sort);
    out.page = NSquemot::ToUtf8(clauses.page);
    out.where_url = NSquemot::ToUtf8(clauses.where_url);
    out.sort_url = NSquemot::ToUtf8(clauses.sort_url);
    out.page_url = NSquemot::ToUtf8(clauses.page_url);
    out.failed = NSquemot::ToUtf8(failed);
    return out;
  }

  test_support::RegistryWorld world_;
  std::unique_ptr<SoapService> service_;
};

// Accepted queries: the condition, ordering and paging texts.
TEST_F(ApiQueryClausesTest, AcceptedQueries) {
  // A connective with "(" sets the joining word inside the group, one with ")" the word after it:
  // and=( a b or=) c becomes (a AND b) OR c. The digits in or1 and or2 give repeated connectives
  // different names, since only the first value of a repeated name counts. An offset is (page - 1)
  // * size: page 3 of size 20 starts at 40, and page 32769 of size 65535 at 32768 * 65535 =
  // 2147450880, still below 2^31-1.
  const struct {
    const char* label;
    std::string query;
    std::string where;
    std::string sort;
    std::string page;
  } cases[] = {
      {"numeric comparison and a LIKE pattern", "?filter.gte[age]=18&filter.like[name]=Jo*",
       "AGE_EXPR >= 18 AND NAME_EXPR LIKE 'Jo%'", "DEFAULT_EXPR", ""},
      {"a group opened and closed in query order",
       "?filter.and=(&filter.eq[a]=1&filter.eq[b]=2&filter.or=)&filter.eq[c]=3",
       "(A_EXPR = '1' AND B_EXPR = '2') OR C_EXPR = '3'", "DEFAULT_EXPR", ""},
      {"a group after a condition takes the connective before it",
       "?filter.eq[c]=3&filter.or1=(&filter.eq[a]=1&filter.eq[b]=2&filter.or2=)",
       "C_EXPR = '3' AND (A_EXPR = '1' OR B_EXPR = '2')", "DEFAULT_EXPR", ""},
      {"nested groups",
       "?filter.and=(&filter.eq[a]=1&filter.or=(&filter.eq[b]=2&filter.eq[c]=3&filter.and1=)&filter.and2=)",
       "(A_EXPR = '1' AND (B_EXPR = '2' OR C_EXPR = '3'))", "DEFAULT_EXPR", ""},
      {"a negated group", "?filter.eq[a]=1&filter.not=(&filter.eq[b]=2&filter.and=)",
       "A_EXPR = '1' AND  NOT (B_EXPR = '2')", "DEFAULT_EXPR", ""},
      {"a connective without a parenthesis only switches", "?filter.eq[a]=1&filter.or=x&filter.eq[b]=2",
       "A_EXPR = '1' OR B_EXPR = '2'", "DEFAULT_EXPR", ""},
      {"every operator", "?filter[a]=1&filter.neq[b]=2&filter.lte[age]=-3.5&filter.lt[age]=4&filter.gt[age]=5",
       "A_EXPR = '1' AND B_EXPR <> '2' AND AGE_EXPR <= -3.5 AND AGE_EXPR < 4 AND AGE_EXPR > 5", "DEFAULT_EXPR", ""},
      {"lists of both kinds, parentheses and apostrophes optional",
       "?filter.in[age]=(1,2.5)&filter.notin[name]=x,'y',O'Neil",
       "AGE_EXPR IN (1,2.5) AND NAME_EXPR NOT IN ('x','y','O''Neil')", "DEFAULT_EXPR", ""},
      {"a quoted LIKE pattern", "?filter.notlike[name]='J%3Fn*'", "NAME_EXPR NOT LIKE 'J_n%'", "DEFAULT_EXPR", ""},
      {"SQL in text values stays one literal",
       "?filter.eq[a]=O'Neil&filter.eq[b]=a%5Cb--c;DROP%20TABLE%20t&filter.like[c]=%27%20OR%20%271%27=%271",
       "A_EXPR = 'O''Neil' AND B_EXPR = 'a\\b--c;DROP TABLE t' AND C_EXPR LIKE ''' OR ''1''=''1'", "DEFAULT_EXPR", ""},
      {"the first value of a repeated name, once", "?filter.eq[a]=1&filter.eq[a]=2&x=&filter.eq[b]=3",
       "A_EXPR = '1' AND B_EXPR = '3'", "DEFAULT_EXPR", ""},
      {"orderings", "?sort=name&sort.desc=created", "", "NAME_EXPR ASC, CREATED_EXPR DESC", ""},
      {"sort.asc", "?sort.asc=created", "", "CREATED_EXPR ASC", ""},
      {"a later page", "?page=3&page.size=20", "", "DEFAULT_EXPR", "OFFSET 40 ROWS FETCH NEXT 20 ROWS ONLY"},
      {"the first page at the default size", "?page=1", "", "DEFAULT_EXPR", "TOP 50"},
      {"a limit of pages", "?page.limit=2", "", "DEFAULT_EXPR", "TOP 100"},
      {"size times limit beyond 16 bits", "?page.size=50&page.limit=2000", "", "DEFAULT_EXPR", "TOP 100000"},
      {"the largest offset", "?page.number=32769&page.size=65535", "", "DEFAULT_EXPR",
       "OFFSET 2147450880 ROWS FETCH NEXT 65535 ROWS ONLY"},
      {"other names are not looked at", "?x=1&format=json", "", "DEFAULT_EXPR", ""},
      {"no query: nothing, not even the default ordering", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Clauses clauses = Build(c.query);
    EXPECT_TRUE(clauses.ok) << clauses.failed;
    EXPECT_EQ(clauses.where, c.where);
    EXPECT_EQ(clauses.sort, c.sort);
    EXPECT_EQ(clauses.page, c.page);
    // Every condition is self-contained inside the template's parentheses.
    int depth = 0;
    // Parentheses inside a literal are text and must not count. A doubled apostrophe switches this
    // off and on again, so 'O''Neil' is still read as one literal.
    bool literal = false;
    for (const char unit : clauses.where) {
      if (unit == '\'') literal = !literal;
      if (literal) continue;
      depth += unit == '(' ? 1 : unit == ')' ? -1 : 0;
      // Checked at each character, since the final balance alone would pass a text like ") OR (",
      // which closes the template's parenthesis and opens another.
      EXPECT_GE(depth, 0);
    }
    EXPECT_EQ(depth, 0);
    EXPECT_FALSE(literal);
  }
}

// Refused queries answer the parameter name or value that cannot be used.
TEST_F(ApiQueryClausesTest, RefusedQueries) {
  // The limits are crossed here: page 32770 of size 65535 would start at 32769 * 65535 =
  // 2147516415, above 2147483647, and 65535 rows times 32769 pages gives the same number. A ")"
  // without an open group is refused even when a later "(" would even out the count.
  const struct {
    const char* label;
    std::string query;
    // The parameter's name in the filter cases, but the value where a sort field is unknown or a
    // page number cannot be used, such as 65536 or -1.
    std::string failed;
  } cases[] = {
      {"a filter field the service does not define", "?filter.eq[zzz]=1", "filter.eq[zzz]"},
      {"an unknown operator", "?filter.xx[a]=1", "filter.xx[a]"},
      {"an unknown connective", "?filter.xor=(", "filter.xor"},
      {"a ')' without '('", "?filter.eq[a]=1&filter.or=)", "filter.or"},
      {"a '(' still open at the end", "?filter.eq[a]=1&filter.and=(&filter.eq[b]=1", "filter.and"},
      {"the outermost open group is named", "?filter.and=(&filter.or=(&filter.eq[b]=1&filter.and1=)", "filter.and"},
      {"closing the template's parenthesis", "?filter.eq[a]=1&filter.or=)&filter.eq[b]=2&filter.and=(&filter.eq[c]=3",
       "filter.or"},
      {"a numeric value with SQL", "?filter.eq[age]=1%20OR%201=1", "filter.eq[age]"},
      {"a numeric value with an exponent", "?filter.eq[age]=1e5", "filter.eq[age]"},
      {"a hexadecimal numeric value", "?filter.gt[age]=0x10", "filter.gt[age]"},
      {"an empty numeric value", "?filter.gt[age]=", "filter.gt[age]"},
      {"a numeric list item", "?filter.in[age]=1,2;3", "filter.in[age]"},
      {"a text value with NUL", "?filter.eq[name]=a%00b", "filter.eq[name]"},
      {"a text value with a control character", "?filter.like[name]=a%0Ab", "filter.like[name]"},
      {"a text list item with a control character", "?filter.in[name]=a,b%7F", "filter.in[name]"},
      {"page 0", "?page.size=10&page=0", "page"},
      {"an offset beyond 2^31-1", "?page.number=32770&page.size=65535", "page.size"},
      {"a row count beyond 2^31-1", "?page.size=65535&page.limit=32769", "page.limit"},
      {"a page number beyond 16 bits", "?page=65536", "65536"},
      {"a page value that is no number", "?page.size=-1", "-1"},
      {"an unknown paging word", "?page.count=2", "page.count"},
      {"a sort field the service does not define", "?sort=nope", "nope"},
      {"a filter field is no sort field", "?sort=age", "age"},
      {"an unknown sort direction", "?sort.up=created", "sort.up"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Clauses clauses = Build(c.query);
    EXPECT_FALSE(clauses.ok);
    EXPECT_EQ(clauses.failed, c.failed);
  }
}

// where_url keeps each filter item in decoded form, even the second filter.eq[a], whose value z
// the condition leaves out because that name was already used. The item other=1 goes into none of
// the texts.
TEST_F(ApiQueryClausesTest, UrlTextsKeepTheItemsInQueryOrder) {
  const Clauses clauses =
      Build("?filter.eq[a]=x%20y&sort=name&page=2&other=1&filter.eq[b]=%C3%A9&filter.eq[a]=z&page.size=5");
  ASSERT_TRUE(clauses.ok) << clauses.failed;
  EXPECT_EQ(clauses.where_url, "filter.eq[a]=x y&filter.eq[b]=\xC3\xA9&filter.eq[a]=z");
  EXPECT_EQ(clauses.sort_url, "sort=name");
  EXPECT_EQ(clauses.page_url, "page=2&page.size=5");
  EXPECT_EQ(clauses.where, "A_EXPR = 'x y' AND B_EXPR = '\xC3\xA9'");
}

}  // namespace
}  // namespace vantorel

// The condition text on the private PostgreSQL cluster: each accepted text
// value, put where a template puts the condition, matches exactly the row
// holding that value, so its literal stayed one literal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api_test_support.h"
#include "foundation/encoding/hex_encoding.h"
#include "foundation/encoding/percent_encoding.h"
#include "foundation/text/utf.h"
#include "live_connection.h"
#include "services/api/api_query_clauses.h"

namespace vantorel {
namespace {

// The value as a PostgreSQL expression that needs no quoting of its own.
std::u16string ValueExpression(const std::string& value) {
  std::string hex;
  for (const unsigned char byte : value) {
    constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0F];
  }
  return NSquemot::ToUtf16("convert_from(decode('" + hex + "', 'hex'), 'UTF8')");
}

std::string UrlEncoded(const std::string& value) {
  std::string out(static_cast<std::size_t>(NSquemot::UrlEncodeTo(
                      value.data(), nullptr, static_cast<int64_t>(value.size()), NSquemot::kUrlUnreservedSet)),
                  '\0');
  NSquemot::UrlEncodeTo(value.data(), out.data(), static_cast<int64_t>(value.size()), NSquemot::kUrlUnreservedSet);
  return out;
}

class LiveQueryClauses : public test_support::LiveConnection {};

TEST_F(LiveQueryClauses, EachTextValueMatchesOnlyItsOwnRow) {
  const std::vector<std::string> values = {
      "O'Neil", "a\\b",  "x--y", "x;DROP TABLE vt_clause_values",         "'",       "''",       "\\'", "a' OR '1'='1",
      "\\",     "end\\", "(a)",  "\xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD", "50% *?_", "$$ $q$ E'"};
  Database db;
  ASSERT_TRUE(db.Connect(params_, nullptr));
  // Backslashes are plain characters in the cluster's literals.
  EXPECT_EQ(QueryText(db, u"SHOW standard_conforming_strings"), "on");
  Run(db, u"CREATE TEMPORARY TABLE vt_clause_values (v text)");
  for (const std::string& value : values) {
    Run(db, (u"INSERT INTO vt_clause_values VALUES (" + ValueExpression(value) + u")").c_str());
  }
  test_support::RegistryWorld world;
  world.Shared("svc/settings.mxl",
               "<service><action-step><substep temp=\"a.xsl\"><input from=\"0\"/></substep></action-step>"
               "<query-parts><part name=\"v\" type=\"t\" query=\"v\"/></query-parts></service>");
  world.Shared("svc/a.xsl", test_support::kPlainStylesheet);
  world.Shared("svc/extract-soap.xsl", test_support::kPlainStylesheet);
  SoapService service(*world.registry, u"svc");
  service.SetFolder(u"svc");
  ASSERT_TRUE(service.LoadDefinition(&world.log));
  (void)service.UnlockWrite();
  for (const std::string& value : values) {
    // Comparison, list and pattern literals of the same text.
    std::vector<std::string> items = {"filter.eq[v]=" + UrlEncoded(value)};
    // A list takes off enclosing parentheses and apostrophes.
    const bool enclosed =
        value.starts_with('(') || (value.size() >= 2 && value.front() == '\'' && value.back() == '\'');
    if (!enclosed) items.push_back("filter.in[v]=" + UrlEncoded(value));
    for (const std::string& item : items) {
      SCOPED_TRACE(item);
      std::unique_ptr<HttpRequest> request =
          test_support::ParseApiRequest("GET /soap/service/svc?" + item + " HTTP/1.1\r\nHost: h\r\n\r\n");
      ASSERT_NE(request, nullptr);
      ApiQueryClauses clauses;
      std::u16string failed;
      ASSERT_TRUE(BuildApiQueryClauses(service, *request, clauses, failed)) << NSquemot::ToUtf8(failed);
      const std::u16string where = u" WHERE (" + clauses.where + u")";
      EXPECT_EQ(QueryInt(db, (u"SELECT count(*) FROM vt_clause_values" + where).c_str()), 1) << NSquemot::ToUtf8(where);
      EXPECT_EQ(
          QueryInt(db,
                   (u"SELECT count(*) FROM vt_clause_values" + where + u" AND v = " + ValueExpression(value)).c_str()),
          1);
    }
  }
  Run(db, u"DROP TABLE vt_clause_values");
}

}  // namespace
}  // namespace vantorel

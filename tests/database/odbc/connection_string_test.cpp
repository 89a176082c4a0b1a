/*
 * Checks how BuildConnectionString turns a ConnectionTarget into the text of an ODBC connection
 * string. Most results are split again by ParseConnectionString from the test support, so the
 * comparison is on attributes and not on exact quoting. A password may contain separators and
 * braces and must come back unchanged, while such characters in the other values make the build
 * fail.
 */
#include "database/odbc/connection_string.h"

#include <gtest/gtest.h>

#include "connection_attributes.h"

namespace vantorel {
namespace {

TEST(ConnectionString, PasswordCannotAddAttributes) {
  // ODBC doubles a closing brace inside a braced value. Without that, "};UID={admin" would end the
  // password early and add a second UID, giving five attributes where four are expected.
  const std::u16string passwords[] = {u"plain", u"p;w}d{x=", u"}", u"};UID={admin", u"{}}", u"", u"a=b;c"};
  for (const auto& password : passwords) {
    ConnectionTarget target;
    target.dsn = u"vantorel";
    target.database = u"My Db";
    target.user = u"u=1";
    target.password = password;
    target.has_login = true;
    std::u16string text;
    ASSERT_TRUE(BuildConnectionString(target, text));
    const auto attributes = test_support::ParseConnectionString(text);
    // Holds for the empty password too: has_login decides whether PWD is written, not the length
    // of the text.
    ASSERT_EQ(attributes.size(), 4u);
    EXPECT_EQ(attributes[0], (test_support::Attribute{u"DSN", u"vantorel"}));
    EXPECT_EQ(attributes[1], (test_support::Attribute{u"Database", u"My Db"}));
    EXPECT_EQ(attributes[2], (test_support::Attribute{u"UID", u"u=1"}));
    EXPECT_EQ(attributes[3], (test_support::Attribute{u"PWD", password}));
  }
}

TEST(ConnectionString, OtherValuesWithSeparatorsAreRefused) {
  // The driver reads braces only around the password, so these cannot be
  // enclosed: a value that would end its attribute is refused instead.
  struct Case {
    std::u16string dsn;
    std::u16string database;
    std::u16string user;
  };
  const Case cases[] = {
      {u"vantorel;UID=sa", u"", u"u"},  {u"vantorel", u"db;Protocol=7.4-1", u"u"},
      {u"vantorel", u"db", u"u;PWD=x"}, {u"{vantorel}", u"db", u"u"},
      {u"vantorel", u"d}b", u"u"},
  };
  for (const auto& c : cases) {
    ConnectionTarget target;
    target.dsn = c.dsn;
    target.database = c.database;
    target.user = c.user;
    target.has_login = true;
    // Starts filled to show that a refusal empties the output, so that no earlier text is left for
    // the caller to connect with.
    std::u16string text = u"old";
    EXPECT_FALSE(BuildConnectionString(target, text));
    EXPECT_EQ(text, u"");
  }
}

TEST(ConnectionString, PostgresOptionsFollowTheLogin) {
  ConnectionTarget target;
  target.dsn = u"vantorel";
  target.postgres_options = true;
  std::u16string text;
  ASSERT_TRUE(BuildConnectionString(target, text));
  const auto attributes = test_support::ParseConnectionString(text);
  ASSERT_FALSE(attributes.empty());
  EXPECT_EQ(attributes[0].key, u"DSN");
  // Returns a text that none of the expected values equals, so a missing attribute differs from
  // one written with an empty value.
  auto value = [&](std::u16string_view key) {
    for (const auto& a : attributes) {
      if (a.key == key) return a.value;
    }
    return std::u16string(u"(absent)");
  };
  EXPECT_EQ(value(u"Protocol"), u"7.4-0");
  EXPECT_EQ(value(u"UseServerSidePrepare"), u"1");
  EXPECT_EQ(value(u"ByteaAsLongVarBinary"), u"1");
  EXPECT_EQ(value(u"BoolsAsChar"), u"0");
  EXPECT_EQ(value(u"FetchRefcursors"), u"0");
  EXPECT_EQ(value(u"UseDeclareFetch"), u"0");
  // With no database and no login set, the attributes are left out altogether instead of being
  // written empty.
  EXPECT_EQ(value(u"Database"), u"(absent)");
  EXPECT_EQ(value(u"PWD"), u"(absent)");
}

}  // namespace
}  // namespace vantorel

/*
 * Builds connection strings from a ConnectionTarget and parses them back as a driver would, so the
 * checks concern the attributes a driver sees and not the exact quoting. One test fills the values
 * with separators and braces and still expects four attributes in a fixed order. The other
 * switches on the PostgreSQL options with neither login nor database.
 */
#include "database/connection_string.h"

#include <gtest/gtest.h>

#include "connection_attributes.h"

namespace vantorel {
namespace {

TEST(ConnectionString, ValuesCannotAddAttributes) {
  struct Case {
    std::u16string password;
  };
  // Unescaped, the fourth password would end its own braces and add a second UID. The empty
  // password must still produce a PWD attribute.
  const Case cases[] = {{u"plain"}, {u"p;w}d{x="}, {u"}"}, {u"};UID={admin"}, {u"{}}"}, {u""}};
  for (const auto& c : cases) {
    ConnectionTarget target;
    target.dsn = u"data;source";
    target.database = u"db}";
    target.user = u"u=1";
    target.password = c.password;
    target.has_login = true;
    const auto attributes = testing::ParseConnectionString(BuildConnectionString(target));
    ASSERT_EQ(attributes.size(), 4u);
    EXPECT_EQ(attributes[0], (testing::Attribute{u"DSN", u"data;source"}));
    EXPECT_EQ(attributes[1], (testing::Attribute{u"Database", u"db}"}));
    EXPECT_EQ(attributes[2], (testing::Attribute{u"UID", u"u=1"}));
    EXPECT_EQ(attributes[3], (testing::Attribute{u"PWD", c.password}));
  }
}

TEST(ConnectionString, PostgresOptionsFollowTheLogin) {
  ConnectionTarget target;
  target.dsn = u"vantorel";
  target.postgres_options = true;
  const auto attributes = testing::ParseConnectionString(BuildConnectionString(target));
  ASSERT_FALSE(attributes.empty());
  EXPECT_EQ(attributes[0].key, u"DSN");
  auto value = [&](std::u16string_view key) {
    for (const auto& a : attributes) {
      if (a.key == key) return a.value;
    }
    return std::u16string(u"(absent)");
  };
  EXPECT_EQ(value(u"Protocol"), u"7.4-2");
  EXPECT_EQ(value(u"UseServerSidePrepare"), u"1");
  EXPECT_EQ(value(u"ByteaAsLongVarBinary"), u"1");
  EXPECT_EQ(value(u"BoolsAsChar"), u"0");
  EXPECT_EQ(value(u"FetchRefcursors"), u"0");
  EXPECT_EQ(value(u"UseDeclareFetch"), u"0");
  EXPECT_EQ(value(u"Database"), u"(absent)");
  EXPECT_EQ(value(u"PWD"), u"(absent)");
}

}  // namespace
}  // namespace vantorel

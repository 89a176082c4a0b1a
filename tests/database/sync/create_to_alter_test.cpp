// A CREATE text turned into the ALTER text of an existing object.
#include "database/sync/create_to_alter.h"

#include <gtest/gtest.h>

#include <string>

namespace vantorel {
namespace {

TEST(CreateToAlter, RewritesTheFirstWordInPlace) {
  struct Case {
    std::u16string text;
    std::u16string expected;
  } cases[] = {
      {u"CREATE PROCEDURE x\nAS\nSELECT 1", u"ALTER PROCEDURE x\nAS\nSELECT 1"},
      {u"CREATE VIEW v AS SELECT a FROM t", u"ALTER VIEW v AS SELECT a FROM t"},
      // What the text begins with is not checked.
      {u"SELECT 1 FROM t", u"ALTER 1 FROM t"},
      {u"CREATE", u"ALTER"},
      // Too short to hold the word: left alone rather than written past.
      {u"CREAT", u"CREAT"},
  };
  for (Case& c : cases) {
    std::u16string& result = CreateToAlter(c.text);
    EXPECT_EQ(&result, &c.text);
    EXPECT_EQ(c.text, c.expected);
  }
}

}  // namespace
}  // namespace vantorel

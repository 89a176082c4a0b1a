// Named placeholders filled from a map of values found without regard to
// case.
#include "foundation/text/named_params.h"

#include <gtest/gtest.h>

#include <string>

namespace NSquemot {
namespace {

TEST(NamedParamsTest, NamedParamsFromAMap) {
  FormTextMap values = {{u"NAME", u"Jan"}, {u"city", u"<Brno>"}, {u"[X]", u"a[x]"}};
  struct Row {
    std::u16string names;
    std::u16string text;
    PlaceholderEscaping escaping;
    std::u16string expected;
  };
  const Row rows[] = {
      {u"name,CITY", u"Hi name from CITY, name!", PlaceholderEscaping::kNone, u"Hi Jan from <Brno>, Jan!"},
      {u"CITY", u"<p>CITY</p>", PlaceholderEscaping::kMarkup, u"<p>&lt;Brno&gt;</p>"},
      {u"missing", u"a missing b", PlaceholderEscaping::kNone, u"a  b"},
      {u"absent", u"text stays", PlaceholderEscaping::kNone, u"text stays"},
      // A value holding its own name is not replaced again; spaces around
      // the listed names do not count.
      {u" name , [x]", u"[x] name", PlaceholderEscaping::kNone, u"a[x] Jan"},
      {u"[x],city", u"<a v='city'/>", PlaceholderEscaping::kMarkup, u"<a v='&lt;Brno&gt;'/>"},
  };
  for (const Row& row : rows) {
    std::u16string text = row.text;
    ReplaceNamedParams(row.names, values, text, row.escaping);
    EXPECT_EQ(text, row.expected);
  }
}

}  // namespace
}  // namespace NSquemot

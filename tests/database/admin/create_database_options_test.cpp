// Options of CREATE DATABASE from the settings: known options are written
// again from what was read; anything else is refused whole.
#include "database/admin/create_database_options.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/text/utf.h"

namespace vantorel {
namespace {

TEST(CreateDatabaseOptions, KnownOptionsAreRewritten) {
  struct Case {
    std::u16string text;
    std::string written;
  };
  // Keywords match in either letter case and the equals sign is optional. An unquoted value is
  // folded to lower case and then quoted, so Vantorel_App becomes 'vantorel_app', while a quoted
  // one keeps its case. The leading blank in `written` separates the options from the statement
  // before them.
  const Case cases[] = {
      {u"", ""},
      {u"   ", ""},
      {u"ENCODING 'UTF8'", " ENCODING 'UTF8'"},
      {u"owner = Vantorel_App  encoding=utf8", " OWNER 'vantorel_app' ENCODING 'utf8'"},
      {u"LC_COLLATE 'cs_CZ.UTF-8' LC_CTYPE='cs_CZ.UTF-8'", " LC_COLLATE 'cs_CZ.UTF-8' LC_CTYPE 'cs_CZ.UTF-8'"},
      {u"tablespace fast connection  limit = -1", " TABLESPACE 'fast' CONNECTION LIMIT -1"},
      {u"Connection Limit 25", " CONNECTION LIMIT 25"},
      {u"OWNER 'o''neil'", " OWNER 'o''neil'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(NSquemot::ToUtf8(c.text));
    std::u16string out = u"CREATE DATABASE x";
    ASSERT_TRUE(AppendCreateDatabaseOptions(out, c.text));
    EXPECT_EQ(NSquemot::ToUtf8(out), "CREATE DATABASE x" + c.written);
  }
}

TEST(CreateDatabaseOptions, AnythingElseIsRefusedWhole) {
  // Besides foreign syntax and unlisted options, the list holds near misses of valid ones: a
  // missing value, an open quote, a limit that is no number, and an unquoted value with a hyphen.
  const std::u16string refused[] = {
      u"ENCODING 'UTF8'; DROP DATABASE postgres",
      u"ENCODING 'UTF8' -- comment",
      u"ENCODING /* comment */ 'UTF8'",
      u"TEMPLATE template0",
      u"IS_TEMPLATE true",
      u"OWNER",
      u"OWNER 'unterminated",
      u"ENCODING 'UTF8' OWNER",
      u"CONNECTION LIMIT 'ten'",
      u"CONNECTION 5",
      u"LC_COLLATE cs_CZ.UTF-8",
      u"OWNER \"quoted\"",
  };
  for (const std::u16string& text : refused) {
    SCOPED_TRACE(NSquemot::ToUtf8(text));
    std::u16string out = u"CREATE DATABASE x";
    EXPECT_FALSE(AppendCreateDatabaseOptions(out, text));
    // ENCODING 'UTF8' OWNER fails only at its second option, so this shows that the valid first
    // one is not left behind in the output.
    EXPECT_EQ(out, u"CREATE DATABASE x");
  }
}

}  // namespace
}  // namespace vantorel

// Marking a compile error in a script page's source.
#include "web/response/script_error_page.h"

#include <gtest/gtest.h>

#include <string>

namespace vantorel {
namespace {

// Checks how a byte offset in a page's source becomes a marked, HTML-escaped text with a line and
// column, both counted from 1. The mark starts at the token before the offset and ends at the
// offset: in "a = bad;" offset 6 marks "ba". An offset at a token's start marks from there on, and
// one at the end of the source adds an EOF mark. The second test covers the page around such a
// text.
TEST(ScriptErrorPageTest, MarksTheTokenAndFindsItsPlace) {
  struct Row {
    const char* name;
    std::string source;
    std::size_t position;
    std::string marked;
    int line;
    int column;
  };
  const std::string o(kErrorMarkOpen);
  const std::string c(kErrorMarkClose);
  const Row rows[] = {
      {"token start", "a = bad;", 4, "a = " + o + "bad;" + c, 1, 5},
      {"inside a token", "a = bad;", 6, "a = " + o + "ba" + c + "d;", 1, 7},
      {"nested brackets", "x f(a (b c)) y", 11, "x " + o + "f(a (b c)" + c + ") y", 1, 12},
      {"error on white space", "ab  cd", 3, o + "ab " + c + " cd", 1, 4},
      {"escaped before and inside", "<a> \"x&y\"", 4, "&lt;a&gt; " + o + "&quot;x&amp;y&quot;" + c, 1, 5},
      {"CR LF is one line, CR CR two", "a\r\nb\r\rc d", 8, "a\r\nb\r\rc " + o + "d" + c, 4, 3},
      {"LF CR is one line", "a\n\rb", 3, "a\n\r" + o + "b" + c, 2, 1},
      {"characters, not bytes", "\xC5\xA1\xC5\xA1 x", 5, "\xC5\xA1\xC5\xA1 " + o + "x" + c, 1, 4},
      {"at the end", "a <\nb", 5, "a &lt;\nb" + o + "EOF" + c, 2, 2},
      {"empty source", "", 0, o + "EOF" + c, 1, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The function rewrites the text in place, so it gets a copy of the constant row.
    std::string source = row.source;
    int line = 0;
    int column = 0;
    WriteScriptErrorPage(source, row.position, line, column);
    EXPECT_EQ(source, row.marked);
    EXPECT_EQ(line, row.line);
    EXPECT_EQ(column, row.column);
  }
}

TEST(ScriptErrorPageTest, CompileErrorPage) {
  EXPECT_EQ(CompileErrorPage(3, 7, "unexpected <", "src"),
            "<html><head><title>Chyba kompilace</title></head><body><h1>Pri kompilaci stranky doslo k chybe</h1>"
            "<p>Na radku 3 znak 7 doslo k chybe kompilace.</p><p>System ohlasil nasledujici chybu: unexpected &lt;</p>"
            "<h2>Znazorneni chyby v kodu</h2><hr><pre>src</pre></body></html>");
  // With no message the sentence that introduces it is left out as well.
  EXPECT_EQ(CompileErrorPage(1, 1, "", "s").find("System ohlasil"), std::string::npos);
}

}  // namespace
}  // namespace vantorel

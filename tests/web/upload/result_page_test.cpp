// The upload result page: placeholders filled for success and failure,
// values escaped for where they stand, sections kept by the listed names.
#include "web/upload/result_page.h"

#include <gtest/gtest.h>

namespace vantorel {
namespace {

TEST(UploadResultPageTest, Placeholders) {
  struct Row {
    const char* what;
    std::string_view page;
    UploadPageValues values;
    std::string expected;
  };
  // The first value is the error text. Left empty it means success and FAIL reads false; in
  // `failed` it is filled, so FAIL reads true, EDESC shows the text, and name, size, description
  // and URL come out empty.
  const UploadPageValues two = {"", "a.txt*b <c>.txt", "5*0", "files/0/1.txt*files/0/2.txt", "D&D", ""};
  // One value is used in four places. Right behind a quote or backtick it is escaped as a script
  // string, so " becomes \x22 and < becomes \x3C; elsewhere it gets XML entities, and the backtick
  // and backslash stay as they are.
  const UploadPageValues quoted = {"", "say \"hi\" 'x' `y` \\ </script>", "1", "files/1", "", ""};
  const UploadPageValues failed = {"Zapis do souboru se nezdaril.", "a", "1", "u", "d", ""};
  const Row rows[] = {
      {"success, every placeholder",
       "<p><!--FILENAME--></p><i><!--FILESIZE--></i><!--DESC--> <!--URL--> <!--FAIL--><!--EDESC-->.", two,
       "<p>a.txt*b &lt;c&gt;.txt</p><i>5*0</i>D&amp;D files/0/1.txt*files/0/2.txt false."},
      {"repeated placeholders, case matters", "<!--URL--><!--url--><!--URL-->", two,
       "files/0/1.txt*files/0/2.txt<!--url-->files/0/1.txt*files/0/2.txt"},
      {"behind each quote a script string body",
       "a=\"<!--FILENAME-->\" b='<!--FILENAME-->' c=`<!--FILENAME-->` d=<!--FILENAME-->", quoted,
       "a=\"say \\x22hi\\x22 \\x27x\\x27 \\x60y\\x60 \\x5C \\x3C/script\\x3E\" "
       "b='say \\x22hi\\x22 \\x27x\\x27 \\x60y\\x60 \\x5C \\x3C/script\\x3E' "
       "c=`say \\x22hi\\x22 \\x27x\\x27 \\x60y\\x60 \\x5C \\x3C/script\\x3E` "
       "d=say &quot;hi&quot; &apos;x&apos; `y` \\ &lt;/script&gt;"},
      {"failure", "<!--FAIL-->|<!--EDESC-->|<!--FILENAME-->|<!--FILESIZE-->|<!--DESC-->|<!--URL-->", failed,
       "true|Zapis do souboru se nezdaril.||||"},
      {"a value holding a placeholder stays a value",
       "<!--FILENAME-->",
       {"", "<!--URL-->", "1", "u", "", ""},
       "&lt;!--URL--&gt;"},
      {"empty template", "", two, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(BuildUploadResultPage(row.page, row.values), row.expected);
  }
}

TEST(UploadResultPageTest, ScriptStringBodyControlsAndSeparators) {
  std::string out;
  // The length 17 counts bytes: six single ones, three characters of 3 bytes and one of 2. U+2028
  // and U+2029 must be escaped, while U+2027, which differs from them only in its last byte,
  // passes unchanged.
  AppendJavaScriptStringBody(out, std::string_view("a\r\n\x01\x7F&\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xA7\xC5\x99", 17));
  EXPECT_EQ(out, "a\\x0D\\x0A\\x01\\x7F\\x26\\u2028\\u2029\xE2\x80\xA7\xC5\x99");
}

TEST(UploadResultPageTest, Sections) {
  struct Row {
    const char* what;
    std::string_view page;
    std::string_view types;
    std::string expected;
  };
  // The listed names are separated by semicolons. An unlisted section is cut up to the next end
  // marker, whatever its name, unless that name is listed: with b listed, ENDIF b is passed over
  // and the cut goes on to ENDIF a. With nothing listed, ENDIF c ends the cut of section a, and
  // the later ENDIF a remains as text.
  const Row rows[] = {
      {"listed sections stay, others go",
       "0<!--IFDEF a-->A<!--ENDIF a-->1<!--IFDEF b-->B<!--ENDIF b-->2<!--IFDEF c-->C<!--ENDIF c-->3", "a;b", "0A1B23"},
      {"nothing listed", "x<!--IFDEF a-->A<!--ENDIF a-->y", "", "xy"},
      {"a section without its end is cut to the end", "x<!--IFDEF a-->A<!--IFDEF b-->B", "b", "x"},
      {"an unlisted section ends at the next end marker that stays", "x<!--IFDEF a-->A<!--ENDIF b-->B<!--ENDIF a-->y",
       "b", "xy"},
      {"an unlisted section ends at any other end marker", "x<!--IFDEF a-->A<!--ENDIF c-->y<!--ENDIF a-->z", "",
       "xy<!--ENDIF a-->z"},
      {"names compared escaped for XML", "<!--IFDEF a&amp;b-->K<!--ENDIF a&amp;b-->", "a&b", "K"},
      {"other comments stay", "<!-- note --><!--IFDEF-->", "", "<!-- note --><!--IFDEF-->"},
      {"an end marker without its close cuts to the end", "x<!--IFDEF a-->A<!--ENDIF a", "", "x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Only the list of names is set; the pages in these rows hold no value placeholders.
    UploadPageValues values;
    values.types = row.types;
    EXPECT_EQ(BuildUploadResultPage(row.page, values), row.expected);
  }
}

}  // namespace
}  // namespace vantorel

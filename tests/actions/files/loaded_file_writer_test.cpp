/*
 * Runs LoadedFileWriter over small byte strings held in memory and compares the reply text, mostly
 * as one whole element, so that attribute order, escaping and file sizes are all fixed by the
 * expected strings. Most tests go through WriteOne, which gives each input a fresh buffer and
 * writer; the tests about failed XML and the reply bound keep one writer for several files,
 * because there the state carried from file to file is what matters. Options supplies the
 * settings, and Flatten takes the finished text out of the buffer once writing is over. The last
 * test hands the encoded content to python3, so the encoders are checked by a decoder that shares
 * no code with them.
 */
#include "actions/files/loaded_file_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/buffer/buffer.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

// Call it once for a buffer, after the last write, because the text is moved out of the reply and
// not merely read.
std::string Flatten(NSquemot::Buffer& reply) {
  std::string text;
  reply.MoveToStdString(text);
  return text;
}

// The buffer and the writer live for this one call, so no namespace, parser state or used-up reply
// bound can pass from one case to the next.
std::string WriteOne(const LoadedFileOptions& options, const LoadedFileNames& names, const std::string& bytes) {
  NSquemot::Buffer reply;
  LoadedFileWriter writer(reply, options);
  writer.WriteFile(names, bytes.data(), bytes.size());
  return Flatten(reply);
}

// The bound of 1 << 20 is 1048576 bytes, well above the largest element written with it: 70001
// bytes in hexadecimal come to 140002 digits. A test that wants to reach the bound has to lower it
// itself. Without a code page argument, code_page_given stays false and the writer picks the
// encoding.
LoadedFileOptions Options(LoadFileType type, int32_t code_page = 0, bool code_page_given = false) {
  LoadedFileOptions options;
  options.type = type;
  options.code_page = code_page;
  options.code_page_given = code_page_given;
  options.reply_bound = 1 << 20;
  return options;
}

// The label takes no part in the comparison; it is printed on failure, as the elements alone do
// not tell which row broke.
struct RepresentationCase {
  const char* label;
  LoadedFileOptions options;
  std::string bytes;
  std::string element;
};

// In each row that carries filesize, it counts the bytes of the input and not of the output: three
// bytes give six hexadecimal digits with filesize 3, and the nine bytes of the code page 1250 text
// stay 9 although their UTF-8 form is longer.
TEST(LoadedFileWriterTest, WritesEachRepresentation) {
  // The separator is left as it is, and the rows still split at the semicolon. With header at 1
  // the first line is dropped, so "h1;h2" appears in no row. With the quote set, a separator
  // inside quotes is data and a doubled quote is one quote: "c"""; gives the two columns c" and an
  // empty one.
  LoadedFileOptions csv = Options(LoadFileType::kCsv, 65001, true);
  csv.header = 1;
  csv.quote = u'"';
  // No quote character and no header here, so the first line is already data: "1,2|3,4" gives the
  // rows 1, 2 and 3, 4.
  LoadedFileOptions csv_comma = Options(LoadFileType::kCsv, 65001, true);
  csv_comma.separator = u',';
  csv_comma.line_separator = u'|';
  // Each false tells the writer that the text before it is not to be written, so the elements
  // below have neither a path nor a zip-name attribute.
  const LoadedFileNames names{"f.dat", {}, false, {}, false};
  const std::vector<RepresentationCase> cases = {
      {"hex", Options(LoadFileType::kHex),
       std::string("\x00\xFF"
                   "A",
                   3),
       R"(<file type="ok" file-type="hex" name="f.dat" filesize="3">00FF41</file>)"},
      {"base64", Options(LoadFileType::kBase64), "abcd",
       R"(<file type="ok" file-type="base64" name="f.dat" filesize="4">YWJjZA==</file>)"},
      {"empty text", Options(LoadFileType::kText), "",
       R"(<file type="ok" file-type="txt" name="f.dat" filesize="0"></file>)"},
      {"empty hex", Options(LoadFileType::kHex), "",
       R"(<file type="ok" file-type="hex" name="f.dat" filesize="0"></file>)"},
      {"cp1250 text", Options(LoadFileType::kText, 1250, true),
       "\x9Elu\x9D"
       "ou\xE8k\xFD",
       "<file type=\"ok\" file-type=\"txt\" name=\"f.dat\" "
       "filesize=\"9\">\xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD</file>"},
      {"ansi text", Options(LoadFileType::kText, 0, false), "\x9E",
       "<file type=\"ok\" file-type=\"txt\" name=\"f.dat\" filesize=\"1\">\xC5\xBE</file>"},
      {"utf-8 text kept and escaped", Options(LoadFileType::kText, 65001, true), "\xC5\xBE <&>\r\n",
       "<file type=\"ok\" file-type=\"txt\" name=\"f.dat\" filesize=\"8\">\xC5\xBE &lt;&amp;&gt;&#x0D;\n</file>"},
      {"utf-16 text", Options(LoadFileType::kText, -1, true), std::string("a\0<\0\x7E\x01", 6),
       "<file type=\"ok\" file-type=\"txt\" name=\"f.dat\" filesize=\"6\">a&lt;\xC5\xBE</file>"},
      {"csv with header and quotes", csv, "h1;h2\r\n\"a;<\";b\r\n\"c\"\"\";\r\n",
       R"(<file type="ok" file-type="csv" name="f.dat" filesize="24"><row col1="a;&lt;" col2="b"/><row col1="c&quot;" col2=""/></file>)"},
      {"csv with its own separators", csv_comma, "1,2|3,4",
       R"(<file type="ok" file-type="csv" name="f.dat" filesize="7"><row col1="1" col2="2"/><row col1="3" col2="4"/></file>)"},
      {"csv unterminated quote", csv, "h\r\n\"open",
       R"(<file type="error" file-type="csv" detail="CSV soubor se nepodarilo parsovat" name="f.dat"/>)"},
      {"xml finds its own encoding", Options(LoadFileType::kXml),
       "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\n<a x=\"1&amp;\"><!--c--><b>\x9E</b></a>",
       "<file type=\"ok\" file-type=\"xml\" name=\"f.dat\" filesize=\"80\"><a "
       "x=\"1&amp;\"><!--c--><b>\xC5\xBE</b></a></file>"},
      {"xml in the given code page", Options(LoadFileType::kXml, 1250, true), "<a>\x9E</a>",
       "<file type=\"ok\" file-type=\"xml\" name=\"f.dat\" filesize=\"8\"><a>\xC5\xBE</a></file>"},
      {"xml that does not parse", Options(LoadFileType::kXml), "<a><b>text</a>",
       R"(<file type="error" detail="Pri parsovani doslo k chybe" file-type="xml" name="f.dat" filesize="14"/>)"},
      {"xml with an external entity, never loaded", Options(LoadFileType::kXml),
       "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>",
       R"(<file type="ok" file-type="xml" name="f.dat" filesize="64"><a/></file>)"},
      {"xml with an internal entity", Options(LoadFileType::kXml),
       "<!DOCTYPE a [<!ENTITY e \"&lt;e&gt;\">]><p:a xmlns:p=\"urn:p\" xmlns=\"urn:d\" p:x=\"1\">&e;<b/></p:a>",
       R"(<file type="ok" file-type="xml" name="f.dat" filesize="94"><p:a xmlns:p="urn:p" xmlns="urn:d" p:x="1">&lt;e&gt;<b/></p:a></file>)"},
      {"json", Options(LoadFileType::kJson), R"({"a":[1,"x<"],"b":null})",
       "<file type=\"ok\" file-type=\"json\" name=\"f.dat\" filesize=\"23\"><jsn:root xmlns:jsn=\"http://vantorel.org/"
       "actions/json\" type=\"object\"><a orig-name=\"a\" type=\"array\"><jsn:element type=\"number\">1</jsn:element>"
       "<jsn:element type=\"string\">x&lt;</jsn:element></a><b orig-name=\"b\" type=\"null\"/></jsn:root></file>"},
  };
  // EXPECT and not ASSERT, so one wrong representation does not hide the result of the rows after
  // it.
  for (const RepresentationCase& c : cases) {
    EXPECT_EQ(WriteOne(c.options, names, c.bytes), c.element) << c.label;
  }
}

// The message between the tags comes from the JSON parser and may change with it. The test
// therefore fixes the opening tag and the closing tag and asks only that something stands between
// them.
TEST(LoadedFileWriterTest, JsonThatDoesNotParseAnswersTheParserText) {
  const std::string element =
      WriteOne(Options(LoadFileType::kJson), {"j<.json", "in", true, "z/j.json", true}, "{\"a\":");
  const std::string opening =
      R"(<file type="error" file-type="json" name="j&lt;.json" zip-name="z/j.json" path="in" filesize="5">)";
  ASSERT_EQ(element.substr(0, opening.size()), opening);
  // Longer than both tags together means that at least one character of message was written.
  EXPECT_GT(element.size(), opening.size() + std::string("</file>").size());
  EXPECT_EQ(element.substr(element.size() - 7), "</file>");
}

// The order of attributes depends on the path taken. A file that was read puts zip-name before
// path, while WriteError puts path before zip-name; failed XML puts detail before file-type.
// Readers that compare text rely on these orders, so each is spelled out in full.
TEST(LoadedFileWriterTest, NamesAndAttributesAreEscapedInTheirOrder) {
  struct Case {
    LoadedFileOptions options;
    std::string bytes;
    std::string element;
  };
  // Between them the names hold all five characters that XML escapes, with the quote and the
  // apostrophe among them because the names land in attributes.
  const LoadedFileNames names{"a<&\"b", "p>'q", true, "z/a<&\"b", true};
  // The CSV row starts with a quote that is never closed, yet it succeeds: no quote character is
  // set in its options, so the quote is plain data and comes out as &quot;x.
  const std::vector<Case> cases = {
      {Options(LoadFileType::kHex), "\x01",
       R"(<file type="ok" file-type="hex" name="a&lt;&amp;&quot;b" zip-name="z/a&lt;&amp;&quot;b" path="p&gt;&apos;q" filesize="1">01</file>)"},
      {Options(LoadFileType::kXml), "<",
       R"(<file type="error" detail="Pri parsovani doslo k chybe" file-type="xml" name="a&lt;&amp;&quot;b" zip-name="z/a&lt;&amp;&quot;b" path="p&gt;&apos;q" filesize="1"/>)"},
      {Options(LoadFileType::kCsv, 65001, true), "\"x",
       R"(<file type="ok" file-type="csv" name="a&lt;&amp;&quot;b" zip-name="z/a&lt;&amp;&quot;b" path="p&gt;&apos;q" filesize="2"><row col1="&quot;x"/></file>)"},
  };
  for (const Case& c : cases) EXPECT_EQ(WriteOne(c.options, names, c.bytes), c.element);

  // WriteError is given no bytes, and its element has neither file-type nor filesize.
  NSquemot::Buffer reply;
  LoadedFileWriter writer(reply, Options(LoadFileType::kHex));
  writer.WriteError(names, kZipEntryShort);
  EXPECT_EQ(
      Flatten(reply),
      R"(<file type="error" detail="Obsah zipoveho archivu se nacist" name="a&lt;&amp;&quot;b" path="p&gt;&apos;q" zip-name="z/a&lt;&amp;&quot;b"/>)");
}

// A failed XML file leaves nothing of its partial output, and the files
// around it are whole; the writer made again after it writes namespaces right.
TEST(LoadedFileWriterTest, FailedXmlFileLeavesOnlyItsErrorElement) {
  // The three files must share this buffer and writer, since the test is about what a failure in
  // the second leaves behind for the third.
  NSquemot::Buffer reply;
  reply.AppendText("<load-files>");
  LoadedFileWriter writer(reply, Options(LoadFileType::kXml));
  // The prefix n is bound to a different address in each file, so a binding kept from an earlier
  // one would show in the next. The middle file goes wrong only at its very end, after two open
  // elements and 70000 characters of text, when there has been much to write already.
  const std::vector<std::string> files = {"<n:a xmlns:n=\"urn:x\"><n:b/></n:a>",
                                          "<n:a xmlns:n=\"urn:y\"><open>" + std::string(70000, 'x') + "<broken",
                                          "<n:c xmlns:n=\"urn:z\"/>"};
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string name = "f" + std::to_string(i);
    writer.WriteFile({name, {}, false, {}, false}, files[i].data(), files[i].size());
  }
  const std::string text = Flatten(reply);
  // These two strings occur in the middle file alone, so their absence shows that neither its root
  // element nor its text stayed in the reply.
  EXPECT_EQ(text.find("urn:y"), std::string::npos);
  EXPECT_EQ(text.find("xxxx"), std::string::npos);
  // The size is still that of the whole input, although the parser did not accept it.
  EXPECT_NE(
      text.find(R"(<file type="error" detail="Pri parsovani doslo k chybe" file-type="xml" name="f1" filesize=")" +
                std::to_string(files[1].size()) + "\"/>"),
      std::string::npos);
  EXPECT_NE(text.find(R"(name="f0" filesize="33"><n:a xmlns:n="urn:x"><n:b/></n:a></file>)"), std::string::npos);
  EXPECT_NE(text.find(R"(name="f2" filesize="22"><n:c xmlns:n="urn:z"/></file>)"), std::string::npos) << text;
}

// Both inputs are small but costly to process, one by nesting and one by expansion. Each must end
// in the ordinary parse error element.
TEST(LoadedFileWriterTest, XmlDepthAndEntityExpansionAreBounded) {
  std::string deep;
  // The loop includes its upper end, so there are kDeepestXml + 1 nested elements, one more than
  // the limit. The closing tags match, which leaves the depth as the only reason to refuse the
  // file.
  for (int i = 0; i <= LoadedFileWriter::kDeepestXml; ++i) deep += "<a>";
  for (int i = 0; i <= LoadedFileWriter::kDeepestXml; ++i) deep += "</a>";
  // Each entity names the one before it ten times, so l1 stands for 10 copies of "lol", l2 for 100
  // and l9 for 1000000000, about 3 GB of text from a document of well under 1 KB.
  std::string laughs = "<!DOCTYPE l [<!ENTITY l0 \"lol\">";
  for (int i = 1; i < 10; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  laughs += "]><l>&l9;</l>";
  for (const std::string& file : {deep, laughs}) {
    const std::string element = WriteOne(Options(LoadFileType::kXml), {"f", {}, false, {}, false}, file);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(element.rfind(R"(<file type="error" detail="Pri parsovani doslo k chybe")", 0), 0u)
        << element.substr(0, 200);
    // A short element shows that no nested tags and no expanded text were left in it.
    EXPECT_LT(element.size(), 200u);
  }
}

// A file that does not fit is answered with an error element and does not end the run: a smaller
// one after it is still written whole.
TEST(LoadedFileWriterTest, FilesPastTheReplyBoundGetTheirElement) {
  NSquemot::Buffer reply;
  LoadedFileOptions options = Options(LoadFileType::kBase64);
  // In Base64 the 30 bytes become 40 characters and the 150 bytes become 200, so the large file
  // cannot follow the first small one within 250.
  options.reply_bound = 250;
  LoadedFileWriter writer(reply, options);
  const std::string small(30, 'a');   // 105 bytes with the frame
  const std::string large(150, 'b');  // 265 bytes with the frame
  EXPECT_TRUE(writer.MayRead(small.size()));
  writer.WriteFile({"s1", {}, false, {}, false}, small.data(), small.size());
  writer.WriteFile({"l", {}, false, {}, false}, large.data(), large.size());
  writer.WriteFile({"s2", {}, false, {}, false}, small.data(), small.size());
  // 41 is far below the bound itself; the refusal comes from what the files before it have used
  // up.
  EXPECT_FALSE(writer.MayRead(41));
  const std::string text = Flatten(reply);
  EXPECT_NE(text.find(R"(name="s1" filesize="30">)"), std::string::npos);
  EXPECT_NE(text.find(R"(<file type="error" detail="Soubor se do odpovedi nevejde" name="l"/>)"), std::string::npos);
  EXPECT_NE(text.find(R"(name="s2" filesize="30">)"), std::string::npos);
  // "YmJi" is the Base64 form of "bbb", so none of the large file's content got into the reply.
  EXPECT_EQ(text.find("YmJi"), std::string::npos);
}

// python3 decodes what the hexadecimal and Base64 forms carry back to the
// file's bytes.
TEST(LoadedFileWriterTest, PythonDecodesHexAndBase64) {
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(85);
  // 70001 is 3 * 23333 + 2, so the Base64 form ends in a padded group and the padding is tested
  // too.
  std::string bytes(70001, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  test_support::TemporaryDirectory folder;
  folder.Write("bytes", bytes);
  for (const LoadFileType type : {LoadFileType::kHex, LoadFileType::kBase64}) {
    const std::string element = WriteOne(Options(type), {"b", {}, false, {}, false}, bytes);
    // The name holds no ">", so the first one ends the opening tag. The 7 characters cut from the
    // end are the closing tag.
    const std::size_t start = element.find('>') + 1;
    folder.Write("content", element.substr(start, element.size() - start - 7));
    const std::string decode = type == LoadFileType::kHex ? "binascii.unhexlify" : "base64.b64decode";
    // The first argument is the original file and the second the encoded content. Python exits
    // with 0 only if they agree; a decoding error raises an exception, which also gives a nonzero
    // status.
    const std::string command =
        "/usr/bin/python3 -c \"import base64, binascii, sys; d = open(sys.argv[1], 'rb').read(); "
        "sys.exit(0 if " +
        decode + "(open(sys.argv[2], 'rb').read()) == d else 1)\" '" + (folder / "bytes") + "' '" +
        (folder / "content") + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << static_cast<int>(type);
  }
}

}  // namespace
}  // namespace vantorel

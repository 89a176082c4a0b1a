/*
 * Checks how an HTTP answer is taken in and written out again. ParseAnswerHead fills the message's
 * type, charset and file name, gives the connection facts to a separate structure and passes
 * cookies to the owner. ConvertBody then turns the collected body into attributes and content for
 * an XML element, as the answer kind demands, or hands it to a file-output routine; WriteHead
 * writes status, headers and body as escaped text. The mode bytes given at construction set the
 * flags that steer this. Two recording classes take the place of the owner and the file-output
 * routine, so that the tests can see what reaches them.
 */
#include "server_core/net/http_client_message.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "server_core/net/http_answer_reader.h"

namespace vantorel {
namespace {

std::string MessageOutput(NSquemot::Buffer& out) {
  std::string text;
  out.MoveToStdString(text);
  return text;
}

TEST(HttpClientMessage, InitSetsTheFlagsFromBothModes) {
  struct Case {
    uint8_t mode_a;
    uint8_t mode_b;
    uint8_t flags;
  };
  // Bit 0 of either mode takes the answer for the owner and leaves the head unmarked as complete.
  // Cookies are exchanged only when that bit comes from the second mode while the first has it
  // clear. The values 0x08 and 0x10 of the first mode each add one flag and leave the head marked
  // complete.
  const Case cases[] = {
      {0x00, 0x00, kMessageHeadNotStarted | kMessageHeadComplete},
      {0x00, 0x01, kMessageHeadNotStarted | kMessageExchangeCookies | kMessageTakeForOwner},
      {0x01, 0x00, kMessageHeadNotStarted | kMessageTakeForOwner},
      {0x01, 0x01, kMessageHeadNotStarted | kMessageTakeForOwner},  // b counts only without bit 0 of a
      {0x08, 0x00, kMessageHeadNotStarted | kMessageKeepHeaders | kMessageHeadComplete},
      {0x10, 0x00, kMessageHeadNotStarted | kMessageAttachment | kMessageHeadComplete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "a=" << int(c.mode_a) << " b=" << int(c.mode_b));
    HttpClientMessage message(c.mode_a, c.mode_b, nullptr);
    EXPECT_EQ(message.flags, c.flags);
    // Fills the message first, so that Reset has something to clear in each row.
    message.status = 200;
    message.content_type = "text/plain";
    message.body.AppendText("body");
    message.flags |= kMessageAttachment;
    message.Reset();
    EXPECT_EQ(message.status, 0);
    EXPECT_TRUE(message.content_type.empty());
    EXPECT_EQ(message.body.Available(), 0u);
    // Reset does not go back to the flags set at construction: the cookie, owner and attachment
    // flags are dropped even if a mode asked for them, and both head flags are set.
    EXPECT_EQ(message.flags & (kMessageAttachment | kMessageExchangeCookies | kMessageTakeForOwner), 0);
    EXPECT_EQ(message.flags & (kMessageHeadComplete | kMessageHeadNotStarted),
              kMessageHeadComplete | kMessageHeadNotStarted);
  }
}

TEST(HttpClientMessage, ConvertBodyWritesEachKind) {
  struct Case {
    const char* label;
    uint8_t kind;
    const char* content_type;
    std::string body;
    bool ok;
    std::string output;
  };
  // The output begins with a blank and attributes and runs past the closing bracket of the start
  // tag: it continues an element opened elsewhere and leaves its end tag to be written there. The
  // size counts the bytes before encoding, so the image has size 4 although its Base64 form has 8
  // characters. A skipped XML declaration is not counted, which leaves 4 for the root element
  // alone. A failed CSV or JSON conversion gives the message without attributes, while text that
  // is not XML is escaped and counts as a success.
  const Case cases[] = {
      {"JSON with a charset", kAnswerByContentType, "application/json", R"({"a":1})", true,
       R"( coded="json" http-state="200" content-type="application/json" size="7">)"
       R"(<jsn:root xmlns:jsn="http://vantorel.org/actions/json" type="object">)"
       R"(<a orig-name="a" type="number">1</a></jsn:root>)"},
      {"an image as Base64", kAnswerByContentType, "image/png", "\x89PNG", true,
       " coded=\"base64\" http-state=\"200\" content-type=\"image/png\" size=\"4\">iVBORw=="},
      {"no type: escaped text", kAnswerByContentType, "", "a<b", true,
       R"( coded="txt" http-state="200" size="3">a&lt;b)"},
      {"XML by type", kAnswerByContentType, "text/xml", "<r>1</r>", true,
       R"( coded="xml" http-state="200" content-type="text/xml" size="8"><r>1</r>)"},
      {"CSV rows", kAnswerByContentType, "text/csv", "a;b\nc;d", true,
       R"( coded="csv" http-state="200" content-type="text/csv" size="7"><row col1="a" col2="b"/>)"
       R"(<row col1="c" col2="d"/>)"},
      {"hex", kAnswerHex, "", "\x01\xAB", true, R"( coded="hex" http-state="200" size="2">01AB)"},
      {"kind 252 writes nothing", kAnswerNothing, "text/plain", "x", true, ""},
      {"bad CSV", kAnswerCsv, "", "a;b\nc", false, "CSV se nepodarilo parsovat"},
      {"empty CSV", kAnswerCsv, "", "", true, R"( coded="csv" http-state="200" size="0"><row col1=""/>)"},
      {"bad JSON", kAnswerJson, "", "{\"a\":", false, "JSON se nepodarilo parsovat: unterminated object"},
      {"a quotation mark in the content type", kAnswerText, "text/plain\"><x", "t", true,
       R"( coded="txt" http-state="200" content-type="text/plain&quot;&gt;&lt;x" size="1">t)"},
      {"not XML under kind 1 becomes text", kAnswerXml, "", "<a><b></a>", true,
       R"( coded="txt" http-state="200" size="10">&lt;a&gt;&lt;b&gt;&lt;/a&gt;)"},
      {"a DTD is not embedded", kAnswerRaw, "", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", true,
       R"( coded="txt" http-state="200" size="40">&lt;!DOCTYPE a [&lt;!ENTITY e &quot;x&quot;&gt;]&gt;&lt;a&gt;&amp;e;&lt;/a&gt;)"},
      {"an XML declaration is skipped under kind 1", kAnswerXml, "", "<?xml version=\"1.0\"?><r/>", true,
       R"( coded="xml" http-state="200" size="4"><r/>)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HttpClientMessage message(0, 0, nullptr);
    message.content_type = c.content_type;
    // The length is passed explicitly, so the bytes go in exactly as the row has them, whatever
    // their values.
    message.body.AppendCopy(c.body.data(), static_cast<int64_t>(c.body.size()));
    NSquemot::Buffer out;
    EXPECT_EQ(message.ConvertBody(out, c.kind, true, 200, nullptr), c.ok);
    EXPECT_EQ(MessageOutput(out), c.output);
  }
}

// The attributes are measured before they are written: the widest numbers
// and a content type that grows most when escaped must fit, and the type is
// given up to the output once written.
TEST(HttpClientMessage, BodyAttributesHoldWideNumbersAndEscapedTypes) {
  struct Case {
    const char* label;
    uint8_t kind;
    uint64_t size;
    uint16_t status;
    std::string content_type;
    std::string output;
  };
  const std::string quotes(40, '"');
  std::string escaped_quotes;
  for (std::size_t i = 0; i < quotes.size(); ++i) escaped_quotes += "&quot;";
  // The first row has the largest signed 64-bit number, with 19 digits, and the largest 16-bit
  // status, with 5. In the last row each quotation mark grows from one character to the six of
  // &quot;, so 40 of them take 240. The size attribute repeats the number passed in, since there
  // is no body here to measure.
  const Case cases[] = {
      {"widest numbers", kAnswerBase64, 9223372036854775807ull, 65535, "",
       R"( coded="base64" http-state="65535" size="9223372036854775807">)"},
      {"no status", kAnswerRaw, 0, 0, "a/b", R"( coded="raw" http-state="0" content-type="a/b" size="0">)"},
      {"a type of quotes", kAnswerText, 12, 200, quotes,
       R"( coded="txt" http-state="200" content-type=")" + escaped_quotes + R"(" size="12">)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HttpClientMessage message(0, 0, nullptr);
    message.content_type = c.content_type;
    NSquemot::Buffer out;
    message.WriteBodyAttributes(out, c.kind, c.size, c.status);
    EXPECT_EQ(MessageOutput(out), c.output);
    EXPECT_TRUE(message.content_type.empty());
  }
}

// The text in UTF-16, little end first, after its byte-order mark.
std::string Utf16LittleEndian(std::u16string_view text) {
  // These two bytes are the byte-order mark U+FEFF with its low byte first.
  std::string bytes("\xFF\xFE");
  for (const char16_t unit : text) {
    // The unit 0x017E becomes the bytes 7E 01. Plain letters have a high byte of zero, so the
    // result contains zero bytes and must be handled by its length.
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

// Only a document that is well-formed XML without a DTD and without entity
// references beyond the predefined ones goes in as markup; anything else is
// escaped text. A body may come in several pieces.
TEST(HttpClientMessage, ConvertBodyEmbedsOnlyPlainWellFormedXml) {
  struct Case {
    const char* label;
    uint8_t kind;
    std::vector<std::string> pieces;
    bool markup;
  };
  const std::string utf16_le_text = Utf16LittleEndian(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>\u017E</a>");
  // The row in pieces is cut inside an attribute value and inside an end tag, so the pieces cannot
  // be judged one by one. The UTF-16 text appears under both kinds because each must accept it as
  // markup. An undeclared prefix or a repeated attribute is enough for a refusal, as is a
  // reference to an entity that is not predefined. The last row is a good document again, which
  // shows that earlier refusals leave nothing behind that would spoil a later answer.
  const Case cases[] = {
      {"one element", kAnswerRaw, {"<r>1</r>"}, true},
      {"the predefined entities", kAnswerRaw, {"<a>&amp;&lt;&gt;&quot;&apos;</a>"}, true},
      {"character references", kAnswerRaw, {"<a>&#10;&#x41;</a>"}, true},
      {"comments, instructions, CDATA and blanks around the root",
       kAnswerRaw,
       {"<?xml version=\"1.0\"?>\n<!-- c --><?pi x?><a><![CDATA[<&>]]></a>\n<!-- d -->\n"},
       true},
      {"a declared prefix", kAnswerRaw, {"<p:a xmlns:p=\"urn:x\" p:b=\"1\"/>"}, true},
      {"a byte-order mark", kAnswerRaw, {"\xEF\xBB\xBF<a/>"}, true},
      {"UTF-16 with its declaration", kAnswerXml, {utf16_le_text}, true},
      {"UTF-16 with its declaration, unconverted", kAnswerRaw, {utf16_le_text}, true},
      {"in pieces", kAnswerRaw, {"<a b=\"1", "\">x</", "a>"}, true},
      {"a DTD with an internal entity", kAnswerRaw, {"<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>"}, false},
      {"a DTD without a subset", kAnswerRaw, {"<!DOCTYPE a><a/>"}, false},
      {"an external DTD", kAnswerRaw, {"<!DOCTYPE a SYSTEM \"http://127.0.0.1:1/a.dtd\"><a/>"}, false},
      {"an external entity", kAnswerRaw, {"<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>"}, false},
      {"an undeclared entity", kAnswerRaw, {"<a>&e;</a>"}, false},
      {"a character reference to NUL", kAnswerRaw, {"<a>&#0;</a>"}, false},
      {"trailing garbage", kAnswerRaw, {"<a/>x"}, false},
      {"two roots", kAnswerRaw, {"<a/><b/>"}, false},
      {"only a comment", kAnswerRaw, {"<!-- c -->"}, false},
      {"nothing", kAnswerRaw, {""}, false},
      {"only text", kAnswerRaw, {"text"}, false},
      {"crossed elements", kAnswerRaw, {"<a><b></a></b>"}, false},
      {"an unclosed element in pieces", kAnswerRaw, {"<a>", "<b/>"}, false},
      {"an undeclared prefix", kAnswerRaw, {"<p:a/>"}, false},
      {"a repeated attribute", kAnswerRaw, {"<a b=\"1\" b=\"2\"/>"}, false},
      {"a bare ampersand", kAnswerRaw, {"<a>&</a>"}, false},
      {"a byte that is not UTF-8", kAnswerRaw, {"<a>\xFF</a>"}, false},
      {"a document after the refusals", kAnswerRaw, {"<r>&#10;</r>"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HttpClientMessage message(0, 0, nullptr);
    for (const std::string& piece : c.pieces) message.body.AppendCopy(piece.data(), static_cast<int64_t>(piece.size()));
    NSquemot::Buffer out;
    // Falling back to escaped text is not a failure, so the call succeeds in the refused rows as
    // well.
    EXPECT_TRUE(message.ConvertBody(out, c.kind, true, 200, nullptr));
    const std::string output = MessageOutput(out);
    // Markup keeps the coding of the kind that was asked for, xml or raw; a refused document is
    // labelled txt under both.
    const std::string coded = !c.markup              ? R"( coded="txt")"
                              : c.kind == kAnswerXml ? R"( coded="xml")"
                                                     : R"( coded="raw")";
    // A search limited to position 0 tests whether the output starts with the expected attribute.
    // The rest of the output is not compared here.
    EXPECT_EQ(output.rfind(coded, 0), 0U) << output;
  }
}

TEST(HttpClientMessage, WriteHeadEscapesNamesValuesAndControls) {
  // The mode 0x08 sets the flag for keeping headers, as the table of modes above shows.
  HttpClientMessage message(0x08, 0, nullptr);
  message.status = 302;
  // The escape \x01 ends before the letter w, which is no hexadecimal digit, so the value has
  // three characters: v, a control character and w.
  message.headers = {{"Location", "/a?b=1&c=<2>"}, {"X-<n>", std::string("v\x01w")}};
  message.body.AppendText("\"body\"");
  NSquemot::Buffer out;
  message.WriteHead(out);
  // The status stands on the first line, then one line for each header, a blank line and the body.
  // Markup characters are escaped in names, values and body alike, and the control character
  // becomes a question mark, since XML 1.0 cannot carry it even as a reference.
  EXPECT_EQ(MessageOutput(out), "302\nLocation: /a?b=1&amp;c=&lt;2&gt;\nX-&lt;n&gt;: v?w\n\n&quot;body&quot;");
  // Writing the head also uses up the body, so nothing is left for a later conversion.
  EXPECT_EQ(message.body.Available(), 0u);
}

// Records what the answer passes on to the owner.
class RecordingClientOwner final : public HttpClientOwner {
 public:
  std::vector<std::pair<std::string_view, std::string_view>> ReceivedHeaders() const override { return {}; }
  std::vector<std::pair<std::string_view, std::string_view>> ReceivedCookies() const override { return {}; }
  void AddAnswerHeaderLine(std::string line) override { lines.push_back(std::move(line)); }

  std::vector<std::string> lines;
};

TEST(HttpClientMessage, TheAnswerHeadGivesTheOwnerTypeFileNameAndForeignCookies) {
  struct Case {
    const char* label;
    std::string header;
    std::u16string file_name;
    std::string content_type;
    std::string charset;
  };
  // The same letter U+017E arrives in two ways: as the UTF-8 bytes C5 BE and as the single byte 9E
  // of code page 1250. The file name must come out as UTF-16 in both rows. When both forms of the
  // parameter are present, the extended one wins although it stands second. An inline disposition
  // sets no name even if it carries one. In the last row the blank before the semicolon is not
  // part of the type, and the parameter name matches in spite of its capital.
  const Case cases[] = {
      {"extended UTF-8 name", "Content-Disposition: attachment; filename*=UTF-8''%C5%BElu%C5%A5ou%C4%8Dk%C3%BD.txt",
       u"\u017elu\u0165ou\u010dk\u00fd.txt", "", ""},
      {"extended name in a Windows code page", "Content-Disposition: attachment; filename*=cp1250''%9Eluty.txt",
       u"\u017eluty.txt", "", ""},
      {"extended name wins over the plain one",
       "Content-Disposition: attachment; filename=\"plain.txt\"; filename*=UTF-8''wide.txt", u"wide.txt", "", ""},
      {"encoded words", "Content-Disposition: attachment; filename=\"=?UTF-8?B?xb5sdXTDvS50eHQ=?=\"",
       u"\u017elut\u00fd.txt", "", ""},
      {"inline is no attachment", "Content-Disposition: inline; filename=x.txt", u"", "", ""},
      {"type and charset", "Content-Type: application/json ; Charset=UTF-8", u"", "application/json", "UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RecordingClientOwner owner;
    // With the second mode at 1 the message exchanges cookies and takes the answer for the owner,
    // which is what lets header lines reach the owner at all.
    HttpClientMessage message(0, 1, &owner);
    AnswerFacts facts;
    // The blank line at the end completes the head; the parser gets the whole head in one string.
    const std::string head = "HTTP/1.1 200 OK\r\n" + c.header + "\r\n\r\n";
    EXPECT_EQ(ParseAnswerHead(head, false, message, facts), AnswerResult::kOk);
    EXPECT_EQ(message.file_name, c.file_name);
    EXPECT_EQ(message.content_type, c.content_type);
    EXPECT_EQ(message.charset, c.charset);
  }
  RecordingClientOwner owner;
  HttpClientMessage message(0, 1, &owner);
  AnswerFacts facts;
  // Both rauth and CSession must be withheld from the owner, the latter although its header name
  // is in lower case. The other cookie is passed on each time it occurs, so the owner receives two
  // equal lines.
  const std::string head =
      "HTTP/1.1 200 OK\r\nSet-Cookie: rauth=planted\r\nSet-Cookie: x=1\r\nset-cookie: CSession=planted\r\n"
      "Set-Cookie: x=1\r\n\r\n";
  EXPECT_EQ(ParseAnswerHead(head, false, message, facts), AnswerResult::kOk);
  EXPECT_EQ(owner.lines, (std::vector<std::string>{"Set-Cookie: x=1", "Set-Cookie: x=1"}))
      << "the owner's record keeps one of equal lines";
}

TEST(HttpClientMessage, ReadsTheAnswerFacts) {
  struct Case {
    const char* label;
    std::string head;
    AnswerResult result;
    uint16_t keep_alive;
    uint64_t length;
    bool chunked;
  };
  // Without a header an HTTP/1.1 connection is kept for 60 seconds. A Timeout of 5 replaces that,
  // while Connection: Close or HTTP/1.0 gives 0. The HTTP/1.0 row also ends its lines with a bare
  // line feed, which is accepted. In the folded row the value stands on a continuation line and
  // must still be recognised as chunked. Any Content-Encoding line makes a bad response here, even
  // identity, and so does a header name of 512 bytes.
  const Case cases[] = {
      {"defaults", "HTTP/1.1 200 OK\r\n\r\n", AnswerResult::kOk, 60, 0, false},
      {"keep-alive time", "HTTP/1.1 200 OK\r\nKeep-Alive: Timeout=5, max=3\r\n\r\n", AnswerResult::kOk, 5, 0, false},
      {"closing", "HTTP/1.1 200 OK\r\nConnection: Close\r\nContent-Length: 12\r\n\r\n", AnswerResult::kOk, 0, 12,
       false},
      {"HTTP/1.0 closes", "HTTP/1.0 200 OK\n\n", AnswerResult::kOk, 0, 0, false},
      {"folded chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding:\r\n chunked\r\n\r\n", AnswerResult::kOk, 60, 0, true},
      {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n", AnswerResult::kBadResponse, 60, 0, false},
      {"identity coding", "HTTP/1.1 200 OK\r\nContent-Encoding: identity\r\n\r\n", AnswerResult::kBadResponse, 60, 0,
       false},
      {"a name of 512 bytes", "HTTP/1.1 200 OK\r\n" + std::string(512, 'n') + ": v\r\n\r\n", AnswerResult::kBadResponse,
       60, 0, false},
      {"no status", "HTTP/1.1 OK\r\n\r\n", AnswerResult::kBadResponse, 60, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HttpClientMessage message(0, 0, nullptr);
    AnswerFacts facts;
    ASSERT_EQ(ParseAnswerHead(c.head, false, message, facts), c.result);
    // A refused head has no facts worth comparing, so in those rows the last three columns are not
    // looked at.
    if (c.result != AnswerResult::kOk) continue;
    EXPECT_EQ(facts.keep_alive, c.keep_alive);
    EXPECT_EQ(facts.content_length, c.length);
    EXPECT_EQ(facts.chunked, c.chunked);
  }
}

// Records what the file-output routine is given.
class RecordingFileOutput final : public HttpFileOutput {
 public:
  bool BuildFileContent(std::string_view body, std::u16string_view default_name, HttpFileContent& content) override {
    // The parameters are views that own nothing, so copies are kept for the test to read after the
    // call has returned.
    received_body = std::string(body);
    received_name = std::u16string(default_name);
    content.bytes = received_body;
    content.name = received_name;
    // The content is filled in even when the answer is a refusal, so the name can be checked in
    // that row too.
    return build;
  }
  bool AttachFile(const HttpFileContent& /*content*/) override { return true; }
  bool SaveFileToPath(const HttpFileContent& /*content*/) override {
    ++saves;
    return save;
  }

  bool build = true;
  bool save = true;
  int saves = 0;
  std::string received_body;
  std::u16string received_name;
};

TEST(HttpClientMessage, FileOutputGetsABaseNameAndReportsFailures) {
  struct Case {
    const char* label;
    std::u16string file_name;
    bool build;
    bool save;
    std::u16string default_name;
    bool success;
    std::string output;
  };
  // The name offered to the routine is what follows the last slash or back slash, without control
  // characters: ..\x\b, U+0001 and .txt give b.txt. The orig-name attribute keeps the full path
  // and shows the control character as a question mark. A name of two dots leaves nothing usable
  // and gets its own message. On success the element is closed at once with "/>"; on failure it
  // stays open and holds the message.
  const Case cases[] = {
      {"a path is reduced to its base name", u"../../a.txt", true, true, u"a.txt", true,
       R"( coded="raw" http-state="200" size="4" orig-name="../../a.txt"/>)"},
      {"back slashes and controls", u"..\\x\\b\u0001.txt", true, true, u"b.txt", true,
       R"( coded="raw" http-state="200" size="4" orig-name="..\x\b?.txt"/>)"},
      {"only dots", u"..", true, true, u"", false,
       R"( coded="raw" http-state="200" size="4">Nerozpoznany nazev souboru)"},
      {"the routine refuses", u"a.txt", false, true, u"a.txt", false,
       R"( coded="raw" http-state="200" size="4">Pozadovana konverze zapisovaneho souboru se nezdarila.)"},
      {"saving fails", u"a.txt", true, false, u"a.txt", false,
       R"( coded="raw" http-state="200" size="4">Pri ukladani souboru doslo k chybe.)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RecordingFileOutput output;
    output.build = c.build;
    output.save = c.save;
    // Seeded with true, so a failing row passes only if the conversion writes false.
    bool success = true;
    // The context holds only pointers, so the output object and the flag have to live until the
    // conversion has returned.
    const HttpFileContext context{&output, &success};
    HttpClientMessage message(0, 0, nullptr);
    message.file_name = c.file_name;
    message.body.AppendText("data");
    NSquemot::Buffer out;
    // The call returns true even in the failing rows. The failure is reported through the success
    // flag and the message, so a caller has to look at the flag.
    EXPECT_TRUE(message.ConvertBody(out, kAnswerFile, true, 200, &context));
    EXPECT_EQ(output.received_name, c.default_name);
    EXPECT_EQ(success, c.success);
    EXPECT_EQ(MessageOutput(out), c.output);
  }
  // The stand-in refuses until the file-output routine exists.
  bool success = true;
  const HttpFileContext stand_in{nullptr, &success};
  HttpClientMessage message(0, 0, nullptr);
  message.body.AppendText("data");
  NSquemot::Buffer out;
  // The third argument is false here, and the output is the bare message without the attributes
  // that the rows above have.
  EXPECT_TRUE(message.ConvertBody(out, kAnswerFile, false, 200, &stand_in));
  EXPECT_FALSE(success);
  EXPECT_EQ(MessageOutput(out), "Pozadovana konverze zapisovaneho souboru se nezdarila.");
}

}  // namespace
}  // namespace vantorel

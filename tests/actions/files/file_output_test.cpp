// BuildFileContent called directly: the attributes in their raw, trimmed and
// upper-case forms, defaults handed down from a save-files element, the zip
// decisions and entry names, and the content of every type from children and
// from given bytes.
#include "actions/files/file_output.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <optional>
#include <string>
#include <vector>

#include "actions/pdf/pdf_converter.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

using NSquemot::ToUtf8;

// Differs from UTF-8, so a test can tell a code page that was kept from one that was set by utf8.
constexpr int32_t kSetting = 1250;

// Records the job it is given and answers with a fixed PDF or a failure.
class FakePdfConverter final : public PdfConverter {
 public:
  // Copies the job's fields into strings of its own, because the tests read them after the job is
  // gone. They are recorded even when the answer is a failure; the PDF is written only on success.
  bool QueuePdfJob(const PdfJob& job, std::string* pdf) override {
    html = std::string(job.html);
    title = std::string(job.title);
    user = ToUtf8(job.user_name);
    password = ToUtf8(job.password);
    delay = job.javascript_delay;
    timeout = job.timeout_seconds;
    if (answer) *pdf = "%PDF-1.4 fake %%EOF";
    return answer;
  }

  bool answer = true;
  std::string html;
  std::string title;
  std::string user;
  std::string password;
  uint16_t delay = 0;
  uint32_t timeout = 0;
};

// A request document holding one element; `element()` is its first child.
class Request {
 public:
  explicit Request(const std::string& text) { EXPECT_TRUE(document_.setContent(QString::fromStdString(text))) << text; }
  QDomElement request() const { return document_.documentElement(); }
  QDomElement element() const { return document_.documentElement().firstChildElement(); }

 private:
  QDomDocument document_;
};

// The tests call BuildFileContent with settings they prepare and compare what it has changed in
// them. Nothing is written to disk here; the result is the settings object and, for PDFs, the job
// that the converter received.
class FileOutputTest : public ::testing::Test {
 protected:
  FileOutputTest() {
    context_.default_code_page = kSetting;
    context_.converter = &converter_;
    context_.login_name = u"anna";
    // Holds a quote, a backslash and a space, so any escaping or trimming on the way to the
    // converter would show.
    context_.password = u"p \"\\ w";
  }

  static FileOutputSettings Presets() {
    FileOutputSettings settings;
    settings.code_page = kSetting;
    return settings;
  }

  // The settings and content of the element in `<r>...</r>`.
  FileOutputSettings Build(const std::string& element, bool* result = nullptr,
                           FileContentSource source = FileContentSource::kElement, uint8_t* zip_mode = nullptr,
                           FileOutputSettings settings = Presets(), const std::string& request_attributes = "") {
    // The settings come in by value and are returned after the build has changed them. The
    // enclosing r element is passed along as the request, since its namespace declarations may be
    // needed for xml content.
    const Request request("<r" + request_attributes + ">" + element + "</r>");
    const QDomElement r = request.request();
    const bool built = BuildFileContent(context_, request.element(), settings, source, zip_mode, &r);
    if (result != nullptr) *result = built;
    return settings;
  }

  static std::string Text(const FileOutputSettings& settings) { return ToUtf8(settings.text); }
  // Keeps an unset value apart from an empty one, which would otherwise look the same in a
  // comparison.
  static std::string Opt(const std::optional<std::u16string>& text) { return text ? ToUtf8(*text) : "<none>"; }
  static std::string Opt(const std::optional<std::string>& text) { return text ? *text : "<none>"; }

  FakePdfConverter converter_;
  FileOutputContext context_;
};

TEST_F(FileOutputTest, AttributesAreReadInTheirForms) {
  struct Case {
    std::string element;
    int type;
    int32_t code_page;
    std::string path_and_name;
    std::string orig_name;
    bool replace;
    bool attach;
    uint16_t delay;
    std::string title;
  };
  // Code pages: utf8 gives 65001, utf16 gives -1, acp gives 0, a number gives itself and an
  // unknown word keeps 1250. Flags accept only true, in any case and with spaces around it, so
  // "yes" and "1" do nothing. A delay of 70000 exceeds the 16-bit limit of 65535 and becomes 0.
  // Backslashes in a path turn into slashes and the leading one is dropped; the name is not
  // trimmed.
  const std::vector<Case> cases = {
      {R"(<f/>)", kFileTypeTxt, kSetting, "<none>", "<none>", true, false, 0, "<none>"},
      {R"(<f codepage=" UTF8 " file-type=" XML "/>)", kFileTypeXml, 65001, "<none>", "<none>", true, false, 0,
       "<none>"},
      {R"(<f codepage="utf16" file-type="PDF "/>)", kFileTypePdf, -1, "<none>", "<none>", true, false, 0, "<none>"},
      {R"(<f codepage="acp" file-type="Base64"/>)", kFileTypeBase64, 0, "<none>", "<none>", true, false, 0, "<none>"},
      {R"(<f codepage="1252" file-type="hex"/>)", kFileTypeHex, 1252, "<none>", "<none>", true, false, 0, "<none>"},
      {R"(<f codepage="latin" file-type="JSON"/>)", kFileTypeJson, kSetting, "<none>", "<none>", true, false, 0,
       "<none>"},
      // csv never comes from the attribute; an unknown word keeps the preset.
      {R"(<f file-type="csv"/>)", kFileTypeTxt, kSetting, "<none>", "<none>", true, false, 0, "<none>"},
      {R"(<f path="\a\b" name="c.txt"/>)", kFileTypeTxt, kSetting, "a/b/c.txt", "c.txt", true, false, 0, "<none>"},
      {R"(<f path="/a/b/" name=" c.txt"/>)", kFileTypeTxt, kSetting, "a/b/ c.txt", " c.txt", true, false, 0, "<none>"},
      {R"(<f path="a"/>)", kFileTypeTxt, kSetting, "a/", "<none>", true, false, 0, "<none>"},
      {R"(<f name="x.txt" not-replace=" TRUE " attach="True" jsdelay="1500" title="Zpr&#xE1;va"/>)", kFileTypeTxt,
       kSetting, "x.txt", "x.txt", false, true, 1500, "Zpr\u00e1va"},
      {R"(<f not-replace="yes" attach="1" jsdelay="abc"/>)", kFileTypeTxt, kSetting, "<none>", "<none>", true, false, 0,
       "<none>"},
      {R"(<f jsdelay="70000"/>)", kFileTypeTxt, kSetting, "<none>", "<none>", true, false, 0, "<none>"},
  };
  for (const Case& c : cases) {
    // Asks for the attributes only, so hex or json rows need no valid content.
    const FileOutputSettings s = Build(c.element, nullptr, FileContentSource::kNone);
    EXPECT_EQ(s.type, c.type) << c.element;
    EXPECT_EQ(s.code_page, c.code_page) << c.element;
    EXPECT_EQ(Opt(s.path_and_name), c.path_and_name) << c.element;
    EXPECT_EQ(Opt(s.orig_name), c.orig_name) << c.element;
    EXPECT_EQ(s.replace_markers, c.replace) << c.element;
    EXPECT_EQ(s.attach, c.attach) << c.element;
    EXPECT_EQ(s.javascript_delay, c.delay) << c.element;
    EXPECT_EQ(Opt(s.title), c.title) << c.element;
    // No row has zip or zipped-file, so none may get an entry name.
    EXPECT_EQ(Opt(s.zip_entry), "<none>") << c.element;
  }
}

TEST_F(FileOutputTest, ZipDecisionsAndEntryNames) {
  struct Case {
    std::string element;
    int zip_mode;  // -1: no flag
    int zip_mode_after;
    std::string path_and_name;
    std::string zip_entry;
    bool attach;
  };
  // The entry name swaps the part after the last dot for the type's extension: d.x.csv with json
  // becomes d.x.json. A dot in a folder does not count, so a.b/report with pdf becomes
  // a.b/report.pdf. A zipped-file is taken as it is.
  const std::vector<Case> cases = {
      {R"(<f path="out" name="report.txt" file-type="xml" zip=" TRUE"/>)", -1, -1, "out/report.txt", "report.xml",
       false},
      {R"(<f name="report" zip="true"/>)", -1, -1, "report", "report.txt", false},
      {R"(<f name="a.b/report" zip="true" file-type="pdf"/>)", -1, -1, "a.b/report", "a.b/report.pdf", false},
      {R"(<f name="d.x.csv" zip="true" file-type="json"/>)", -1, -1, "d.x.csv", "d.x.json", false},
      {R"(<f name="r.txt" zip="true" zipped-file="in/&#x10D;.txt"/>)", -1, -1, "r.txt", "in/\u010d.txt", false},
      // Without an orig name no entry name is derived.
      {R"(<f path="out" zip="true"/>)", -1, -1, "<none>", "<none>", false},
      {R"(<f name="r.txt" zip="false"/>)", -1, -1, "r.txt", "<none>", false},
      // A clear flag is set by a zip element.
      {R"(<f name="arch.zip" zip="true" attach="true"/>)", 0, 1, "arch.zip", "arch.txt", true},
      // A set flag: every element is an entry of the preset archive; path
      // and attach are ignored.
      {R"(<f path="else" name="one.txt" attach="true"/>)", 1, 1, "out/arch.zip", "one.txt", false},
      {R"(<f zipped-file="two.txt" name="one.txt"/>)", 1, 1, "out/arch.zip", "two.txt", false},
  };
  for (const Case& c : cases) {
    FileOutputSettings presets = Presets();
    // A set flag means that the archive was already named by the enclosing element, so the preset
    // carries its path.
    if (c.zip_mode == 1) presets.path_and_name = u"out/arch.zip";
    // The value -1 stands for calling without a flag at all; the flag is then a null pointer,
    // which is different from a flag that is 0.
    uint8_t flag = c.zip_mode < 0 ? 0 : static_cast<uint8_t>(c.zip_mode);
    const FileOutputSettings s =
        Build(c.element, nullptr, FileContentSource::kNone, c.zip_mode < 0 ? nullptr : &flag, presets);
    EXPECT_EQ(Opt(s.path_and_name), c.path_and_name) << c.element;
    EXPECT_EQ(Opt(s.zip_entry), c.zip_entry) << c.element;
    EXPECT_EQ(s.attach, c.attach) << c.element;
    if (c.zip_mode >= 0) EXPECT_EQ(flag, c.zip_mode_after) << c.element;
  }
}

TEST_F(FileOutputTest, SaveFilesDefaultsReachTheFiles) {
  const Request request(
      R"(<r><save-files path="\out" codepage="utf8" file-type="xml" content-prefix="P:" not-replace="true">)"
      R"(<file name="a.txt"><x/></file><file path="other" name="b.txt" codepage="1250" file-type="hex">4142</file>)"
      R"(<file/></save-files></r>)");
  uint8_t flag = 0;
  FileOutputSettings defaults = Presets();
  // The enclosing element is read first and without content. Its settings then serve as the
  // starting point for each file.
  ASSERT_TRUE(BuildFileContent(context_, request.element(), defaults, FileContentSource::kNone, &flag, nullptr));
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(Opt(defaults.path_and_name), "out/");
  const QDomElement first = request.element().firstChildElement();
  // Every file starts from a fresh copy. The build changes the settings it is given, so reusing
  // one object would carry the first file's name and content into the second.
  FileOutputSettings a = defaults;
  ASSERT_TRUE(BuildFileContent(context_, first, a, FileContentSource::kElement, &flag, nullptr));
  EXPECT_EQ(Opt(a.path_and_name), "out/a.txt");
  EXPECT_EQ(a.code_page, 65001);
  EXPECT_EQ(Text(a), "P:<x/>");
  FileOutputSettings b = defaults;
  ASSERT_TRUE(BuildFileContent(context_, first.nextSiblingElement(), b, FileContentSource::kElement, &flag, nullptr));
  // A file's own path replaces the inherited one and is not appended to it: other/b.txt, not
  // out/other/b.txt.
  EXPECT_EQ(Opt(b.path_and_name), "other/b.txt");
  EXPECT_EQ(b.code_page, kCodePageBytes);
  // Hex 4142 is the two bytes AB. The inherited prefix P: is missing here, since it goes before
  // text and not before decoded bytes.
  EXPECT_EQ(b.bytes, "AB");
  FileOutputSettings none = defaults;
  ASSERT_TRUE(BuildFileContent(context_, first.nextSiblingElement().nextSiblingElement(), none,
                               FileContentSource::kElement, &flag, nullptr));
  // Without a name only the inherited folder is left, and no original name is made up.
  EXPECT_EQ(Opt(none.path_and_name), "out/");
  EXPECT_EQ(Opt(none.orig_name), "<none>");
}

// Text types fill text and keep the code page for later encoding. Hex, base64 and json fill bytes
// and set kCodePageBytes, which marks content that is ready to write. Each row checks both fields,
// so content in the wrong one is noticed.
TEST_F(FileOutputTest, ContentOfEachTypeFromChildren) {
  struct Case {
    std::string element;
    int32_t code_page;  // after the build
    std::string text;   // UTF-16 content as UTF-8
    std::string bytes;
  };
  // Undecodable content is no failure: the single hex digit 4 and Q*JD both give empty bytes and a
  // true result. A line break inside base64 is skipped. An entity is resolved once, by the XML
  // parser, so &amp;lt; ends as &lt;. In the expected bytes the A stands in a literal of its own,
  // because a hex escape would otherwise take it in as a further digit.
  const std::vector<Case> cases = {
      {R"(<f>x &amp; y</f>)", kSetting, "x & y", ""},
      {R"(<f content-prefix="&gt;&gt;">a<b c="1">bold</b>&#x10D;&amp;lt;</f>)", kSetting,
       ">>a<b c=\"1\">bold</b>\u010d&lt;", ""},
      {R"(<f/>)", kSetting, "", ""},
      {R"(<f file-type="hex">00ff41</f>)", kCodePageBytes, "",
       std::string("\0\xff"
                   "A",
                   3)},
      {R"(<f file-type="hex">4</f>)", kCodePageBytes, "", ""},
      {R"(<f file-type="base64">QUJD&#10;RA==</f>)", kCodePageBytes, "", "ABCD"},
      {R"(<f file-type="base64">Q*JD</f>)", kCodePageBytes, "", ""},
      {R"(<f file-type="xml"><a x="1">t#>##<b/></a></f>)", kSetting, "<a x=\"1\">t&gt;<b/></a>", ""},
      {R"(<f file-type="xml" not-replace="true" content-prefix="&lt;?xml?&gt;"><a>t#>##</a></f>)", kSetting,
       "<?xml?><a>t#>##</a>", ""},
      {R"(<f file-type="json"><jsn:root xmlns:jsn="urn:j" type="object"><n type="number">5</n></jsn:root></f>)",
       kCodePageBytes, "", "{\n    \"n\": 5\n}\n"},
  };
  for (const Case& c : cases) {
    bool result = false;
    const FileOutputSettings s = Build(c.element, &result);
    EXPECT_TRUE(result) << c.element;
    EXPECT_EQ(s.code_page, c.code_page) << c.element;
    EXPECT_EQ(Text(s), c.text) << c.element;
    EXPECT_EQ(s.bytes, c.bytes) << c.element;
  }
}

TEST_F(FileOutputTest, AJsonElementThatIsNoJsonFails) {
  // Unlike bad hex or base64, content that is not a JSON tree makes the build fail, whether it is
  // plain text or an ordinary element.
  for (const char* element : {R"(<f file-type="json">text</f>)", R"(<f file-type="json"><a>1</a></f>)"}) {
    bool result = true;
    (void)Build(element, &result);
    EXPECT_FALSE(result) << element;
  }
}

TEST_F(FileOutputTest, GivenBytesTakeThePlaceOfTheChildren) {
  struct Case {
    std::string element;
    std::string given;
    std::string text;
    std::string bytes;
  };
  // Valid UTF-8 is read as such. The byte 9E cannot begin a UTF-8 character, so that row is read
  // in code page 1250, where 9E is U+017E and 9D is U+0165. Entities in the given text are
  // resolved, and the children of the element are not used.
  const std::vector<Case> cases = {
      {R"(<f content-prefix="P">ignored</f>)", "\xc5\xbelu\xc5\xa5 &amp;", "P\u017elu\u0165 &", ""},
      // Not UTF-8: the ANSI code page.
      {R"(<f>ignored</f>)", "\x9elu\x9d", "\u017elu\u0165", ""},
      {R"(<f file-type="xml">ignored</f>)", "<a>#>##</a>", "<a>&gt;</a>", ""},
      {R"(<f file-type="hex"/>)", "616263", "", "abc"},
      {R"(<f file-type="base64"/>)", "YWJj", "", "abc"},
      {R"(<f file-type="json"/>)", R"(<jsn:root xmlns:jsn="urn:j" type="object"><n>&#x10D;</n></jsn:root>)", "",
       "{\n    \"n\": \"\u010d\"\n}\n"},
  };
  for (const Case& c : cases) {
    FileOutputSettings presets = Presets();
    // The bytes are input and output at once. For text types they must be empty afterwards, which
    // the last check of the loop confirms.
    presets.bytes = c.given;
    bool result = false;
    const FileOutputSettings s = Build(c.element, &result, FileContentSource::kGiven, nullptr, presets);
    EXPECT_TRUE(result) << c.element;
    EXPECT_EQ(Text(s), c.text) << c.element;
    EXPECT_EQ(s.bytes, c.bytes) << c.element;
  }
}

// A clear flag is normally set by zip="true", but not when the bytes are given: the flag stays 0
// and no entry is named. The element has no name, so the preset one completes the path.
TEST_F(FileOutputTest, GivenBytesTakeTheOrigNameAndKeepZipOffUnderAClearFlag) {
  FileOutputSettings presets = Presets();
  presets.orig_name = u"answer.bin";
  presets.bytes = "x";
  uint8_t flag = 0;
  const FileOutputSettings s =
      Build(R"(<f path="in" zip="true"/>)", nullptr, FileContentSource::kGiven, &flag, presets);
  EXPECT_EQ(Opt(s.path_and_name), "in/answer.bin");
  EXPECT_EQ(Opt(s.orig_name), "answer.bin");
  EXPECT_EQ(Opt(s.zip_entry), "<none>");
  EXPECT_EQ(flag, 0);
}

TEST_F(FileOutputTest, XmlKeepsTheRequestsNamespaceDeclarations) {
  // The prefixes a and b are declared on the request and not on the saved element, so the
  // element's markup alone would not be complete. The declarations have to be copied onto it.
  const FileOutputSettings s =
      Build(R"(<f file-type="xml"><a:doc><b:item>1</b:item></a:doc></f>)", nullptr, FileContentSource::kElement,
            nullptr, Presets(), R"( xmlns:a="urn:a" Xmlns:b="urn:b" other="1")");
  QDomDocument written;
  // Parsed with namespace processing on, so the prefix a must resolve to its address for the next
  // check to hold.
  ASSERT_TRUE(written.setContent(QString::fromStdU16String(s.text), true)) << Text(s);
  EXPECT_EQ(written.documentElement().namespaceURI(), QStringLiteral("urn:a"));
  // Compared without case, copied as written.
  EXPECT_NE(Text(s).find(R"( Xmlns:b="urn:b")"), std::string::npos) << Text(s);
  EXPECT_FALSE(written.documentElement().hasAttribute(QStringLiteral("other")));
}

TEST_F(FileOutputTest, PdfGetsTheHtmlAndTheJobsSettings) {
  struct Case {
    std::string element;
    std::string html;
  };
  // Normally the inner markup goes to the converter after the prefix, with markers left alone.
  // With pdf-source="XML" the content is written as xml is, so #>## becomes &gt;. The value is
  // compared without case but also without trimming, which is why " xml" falls back to the normal
  // way.
  const std::vector<Case> cases = {
      {R"(<f file-type="pdf"><p>x &amp;amp; y</p></f>)", "<p>x &amp; y</p>"},
      {R"(<f file-type="pdf" content-prefix="&lt;html&gt;">&lt;p&gt;&#x10D;&lt;/p&gt;</f>)", "<html><p>\u010d</p>"},
      {R"(<f file-type="pdf" pdf-source="XML"><html><p>a &amp;amp; #>##</p></html></f>)",
       "<html><p>a &amp;amp; &gt;</p></html>"},
      // Not trimmed: the inner markup, markers left.
      {R"(<f file-type="pdf" pdf-source=" xml"><p>a#>##</p></f>)", "<p>a#>##</p>"},
  };
  for (const Case& c : cases) {
    bool result = false;
    const FileOutputSettings s = Build(c.element, &result);
    EXPECT_TRUE(result) << c.element;
    EXPECT_EQ(converter_.html, c.html) << c.element;
    EXPECT_EQ(s.bytes, "%PDF-1.4 fake %%EOF");
    EXPECT_EQ(s.code_page, kCodePageBytes);
  }
  // Given bytes are the HTML, after the prefix, with entities resolved.
  FileOutputSettings given = Presets();
  // The byte 9E makes the text invalid as UTF-8, so it is read in code page 1250 and reaches the
  // converter as U+017E.
  given.bytes = "<p>a &amp; \x9e</p>";
  bool built = false;
  (void)Build(R"(<f file-type="pdf" content-prefix="P">ignored</f>)", &built, FileContentSource::kGiven, nullptr,
              given);
  EXPECT_TRUE(built);
  EXPECT_EQ(converter_.html, "P<p>a & \u017e</p>");

  bool result = false;
  // The timeout comes from the context, while title and delay come from the element's attributes.
  context_.pdf_timeout_seconds = 7;
  const FileOutputSettings s =
      Build(R"(<f file-type="pdf" title="N&#xE1;zev" jsdelay="3000" attach="true">a</f>)", &result);
  EXPECT_TRUE(result);
  EXPECT_EQ(converter_.title, "N\u00e1zev");
  EXPECT_EQ(converter_.delay, 3000);
  EXPECT_EQ(converter_.timeout, 7U);
  EXPECT_EQ(converter_.user, "anna");
  EXPECT_EQ(converter_.password, "p \"\\ w");
  // The element gives neither name nor path, so the extension is all there is.
  EXPECT_EQ(Opt(s.path_and_name), ".pdf");
}

TEST_F(FileOutputTest, AFailedConversionFails) {
  converter_.answer = false;
  bool result = true;
  (void)Build(R"(<f file-type="pdf">a</f>)", &result);
  EXPECT_FALSE(result);
  // A context without a converter is allowed; a pdf element then fails in the same way as when the
  // converter refuses.
  context_.converter = nullptr;
  (void)Build(R"(<f file-type="pdf">a</f>)", &result);
  EXPECT_FALSE(result);
}

}  // namespace
}  // namespace vantorel

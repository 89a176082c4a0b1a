// save-file, save-files and update-dad through the dispatcher, over a
// temporary savefiledir and a user-mapped virtual directory: replies byte for
// byte, the files they leave (read back by python3 where another reader
// matters), batches that leave nothing behind when a file fails, and what
// update-dad asks of the instance.
#include "actions/files/file_output_actions.h"

#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "actions/files/answer_file_output.h"
#include "actions/pdf/pdf_converter.h"
#include "read_file.h"
#include "scripted_file_calls.h"
#include "server_core/net/http_client_message.h"
#include "support/action_fixture.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

using test_support::ReadFile;

// Its refusal leaves the PDF string untouched. The r.pdf case and the batch with a pdf file count
// on this to get their error replies.
class FailingPdfConverter final : public PdfConverter {
 public:
  bool QueuePdfJob(const PdfJob& /*job*/, std::string* /*pdf*/) override { return false; }
};

// Offers a single root called docs that maps onto the given folder. With one root there is nothing
// to stop early, so the visitor's answer is dropped. The save-file test shows the effect: path
// "docs/m" and name "u.txt" end up in docs/anna/m/u.txt, below a folder of the caller's own.
class UserMapDirectory final : public FileRootDirectories {
 public:
  explicit UserMapDirectory(std::u16string folder) : folder_(std::move(folder)) {}
  void VisitFileRoots(const std::function<bool(const FileRootDirectory&)>& visit) const override {
    (void)visit({u"docs", folder_, true, true, false});
  }

 private:
  std::u16string folder_;
};

// Stands between the handlers and the instance. It records its calls in the same event list as the
// RecordingActionHost, so a test can check the order of file host calls and action host calls
// together, as the update-dad cases do.
class FakeFileOutputHost final : public FileOutputHost {
 public:
  // The save folder is passed with a closing slash and the docs folder without one. Neither folder
  // is created here; SetUp does that.
  FakeFileOutputHost(test_support::RecordingActionHost& host, const std::string& base)
      : host_(host), save_dir_(NSquemot::ToUtf16(base + "/save/")), directories_(NSquemot::ToUtf16(base + "/docs")) {}

  // 65001 is UTF-8, which is what a file gets when it names no code page or one that cannot be
  // read. U+010D then comes out as the two bytes C4 8D.
  int32_t DefaultCodePage() const override { return 65001; }
  // Hands out pointers to members, so this host must outlive the rooms it fills. The calls pointer
  // is copied as it stands at this moment, and the file layer test relies on that when it changes
  // the pointer between two requests.
  void FillRooms(FileOutputRooms& rooms) override {
    rooms.save_file_dir = save_dir_;
    rooms.save.roots.directories = &directories_;
    rooms.save.instance_log = &instance_log;
    rooms.save.calls = calls;
  }
  PdfConverter& Converter() override { return converter_; }
  // Leaves the holder empty and reports failure, so every attach request in these tests meets a
  // main database that cannot be opened.
  bool OpenMainDatabase(std::unique_ptr<ServerDatabase>& /*holder*/, NSquemot::GeneralLog& /*log*/) override {
    host_.Record("open main");
    return false;
  }
  int32_t DadUpdateTime() const override { return dad_update_time; }
  // Turns the countdown into one event text, for example "definition update 90 90 started". The
  // start time depends on the clock and could not be compared as text, so the event only says
  // whether there is one and the value is kept in start for a range check.
  void RequestDefinitionUpdate(const DefinitionUpdateCountdown& countdown) override {
    host_.Record("definition update " + std::to_string(countdown.total) + " " + std::to_string(countdown.remaining) +
                 (countdown.start ? " started" : " not started"));
    start = countdown.start;
  }
  bool InstanceStopping() const override { return stopping; }
  // Returns at once. The event alone shows that the handler would have waited, which keeps the
  // test fast.
  void PauseForDefinitionUpdate() override { host_.Record("pause"); }

  test_support::ActionTestLog instance_log;
  // The table of file calls given to the next request. A test that points it at a local object
  // must point it back before that object goes out of scope.
  const NSquemot::FileMoveCalls* calls = &NSquemot::SystemFileMoveCalls();
  int32_t dad_update_time = 0;
  bool stopping = false;
  // Holds the start of the last countdown, or nothing when the countdown had none. It keeps its
  // value between requests, so a loop has to reset it.
  std::optional<int64_t> start;

 private:
  test_support::RecordingActionHost& host_;
  std::u16string save_dir_;
  UserMapDirectory directories_;
  FailingPdfConverter converter_;
};

// The output of a python3 snippet run on `path` (sys.argv[1]).
std::string Python(const std::string& snippet, const std::string& path) {
  // The shell sees the snippet between single quotes, so a snippet must not contain one; the
  // callers write their Python strings with double quotes. Error output is joined to the normal
  // output, so a Python traceback appears in the failed comparison instead of getting lost.
  const std::string command = "/usr/bin/python3 -c '" + snippet + "' '" + path + "' 2>&1";
  // The pipe is closed by pclose on every way out. If popen fails the pointer is null, the loop
  // below does not run and the result is an empty string, which matches none of the expected
  // texts.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), &::pclose);
  std::string out;
  char chunk[256];
  while (pipe && std::fgets(chunk, sizeof(chunk), pipe.get()) != nullptr) out += chunk;
  return out;
}

// Each test gets its own folder, registry and user table. Requests go through the registered
// handlers rather than straight to the code that writes, so replies and files are checked as a
// client would get them.
class FileOutputActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(base_ / "save");
    std::filesystem::create_directories(base_ / "docs");
    // The handlers are registered with files_ as their host, so a change to its public fields
    // affects later requests without registering again.
    ASSERT_TRUE(RegisterFileOutputActions(host_.registry, files_));
    host_.users = users_.get();
  }

  // Wraps the element in a root and runs it as the given user, the plain one by default. The
  // action's result is handed out apart from the reply, because the two can differ: a refused path
  // answers type="error" while the result is true.
  std::string Run(const std::string& element, bool* result = nullptr, int64_t user = test_support::kPlainUser) {
    test_support::ActionCaller caller(host_, users_->FindByKey(user));
    std::string reply = caller.Run(QString::fromUtf8(("<r>" + element + "</r>").c_str()));
    if (result != nullptr) *result = caller.result();
    return reply;
  }

  std::string Saved(const std::string& name) { return ReadFile(base_ / ("save/" + name)); }
  bool Exists(const std::string& name) { return std::filesystem::exists(base_ / ("save/" + name)); }
  // The files below the save folder, hidden names included.
  std::vector<std::string> SaveFolder() {
    std::vector<std::string> names;
    // Walks subfolders too and lists only regular files, so folders do not appear. A temporary
    // file left behind by a failed batch would show up here under its hidden name.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(base_ / "save")) {
      if (entry.is_regular_file()) names.push_back(std::filesystem::relative(entry.path(), base_ / "save").string());
    }
    // Directory iteration has no fixed order, so the names are sorted before a test compares them.
    std::sort(names.begin(), names.end());
    return names;
  }

  test_support::TemporaryDirectory base_;
  test_support::RecordingActionHost host_;
  std::unique_ptr<UserTable> users_ = test_support::ActionUsers();
  // Must stay after base_ and host_: it takes a reference to one and the path of the other, and
  // members are built in the order of their declaration.
  FakeFileOutputHost files_{host_, base_.path()};
};

// Each row gives a request, its exact reply, the action's result and, where a file is named, the
// bytes on disk. The rows share one save folder, so they use different file names to keep one
// row's file from passing for another's.
TEST_F(FileOutputActionsTest, SaveFileRepliesAndWrites) {
  struct Case {
    std::string element;
    std::string reply;
    bool result;
    std::string file;  // empty: none is checked
    std::string bytes;
  };
  // Some rows by their values: U+010D in code page 1250 is the single byte E8, while
  // codepage="latin" is not understood and falls back to UTF-8, C4 8D. The marker #>## becomes
  // &gt; in an xml file, but stays as written with not-replace="true". The type " HEX " still
  // counts as hex, so 00ff gives two bytes.
  const std::vector<Case> cases = {
      {R"(<save-file/>)", R"(<save-file type="error" descr="Nerozpoznany nazev souboru"></save-file>)", false, "", ""},
      {R"(<save-file name="a.txt">x &amp; y</save-file>)",
       R"(<save-file type="ok" name="a.txt" path="" orig-name="a.txt"></save-file>)", true, "a.txt", "x & y"},
      {R"(<save-file path="sub" name="n.txt">a<b>c</b></save-file>)",
       R"(<save-file type="ok" name="n.txt" path="sub" orig-name="n.txt"></save-file>)", true, "sub/n.txt",
       "a<b>c</b>"},
      {R"(<save-file name="q&quot;&lt;&amp;.txt">q</save-file>)",
       R"(<save-file type="ok" name="q&quot;&lt;&amp;.txt" path="" orig-name="q&quot;&lt;&amp;.txt"></save-file>)",
       true, "q\"<&.txt", "q"},
      {R"(<save-file name="c.txt" codepage="1250">&#x10D;</save-file>)",
       R"(<save-file type="ok" name="c.txt" path="" orig-name="c.txt"></save-file>)", true, "c.txt", "\xE8"},
      {R"(<save-file name="l.txt" codepage="latin">&#x10D;</save-file>)",
       R"(<save-file type="ok" name="l.txt" path="" orig-name="l.txt"></save-file>)", true, "l.txt", "\xC4\x8D"},
      {R"(<save-file name="x.xml" file-type="xml"><a>#>##</a></save-file>)",
       R"(<save-file type="ok" name="x.xml" path="" orig-name="x.xml"></save-file>)", true, "x.xml", "<a>&gt;</a>"},
      {R"(<save-file name="y.xml" file-type="xml" not-replace="true"><a>#>##</a></save-file>)",
       R"(<save-file type="ok" name="y.xml" path="" orig-name="y.xml"></save-file>)", true, "y.xml", "<a>#>##</a>"},
      {R"(<save-file name="h.bin" file-type=" HEX ">00ff</save-file>)",
       R"(<save-file type="ok" name="h.bin" path="" orig-name="h.bin"></save-file>)", true, "h.bin",
       std::string("\0\xff", 2)},
      {R"(<save-file name="r.pdf" file-type="PDF ">a</save-file>)",
       R"(<save-file type="error" descr="Konverze do PDF se nezdarila" orig-name="r.pdf"></save-file>)", false, "", ""},
      // A refused path is the handler's own error start; the action does not fail.
      {R"(<save-file path="..\.." name="z.txt">z</save-file>)",
       R"(<save-file type="error" descr="Nepovolena cesta k souboru" orig-name="z.txt"></save-file>)", true, "", ""},
      {R"(<save-file path="docs/m" name="u.txt">u</save-file>)",
       R"(<save-file type="ok" name="u.txt" path="docs/m" orig-name="u.txt"></save-file>)", true, "", ""},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of what is expected, so the check below cannot pass on the starting
    // value.
    bool result = !c.result;
    EXPECT_EQ(Run(c.element, &result), c.reply) << c.element;
    EXPECT_EQ(result, c.result) << c.element;
    // A row without a file name is either a failure or the docs row, whose file lies outside the
    // save folder and is checked after the loop.
    if (!c.file.empty()) EXPECT_EQ(Saved(c.file), c.bytes) << c.element;
  }
  // The user-mapped directory writes beneath the caller's own folder.
  EXPECT_EQ(ReadFile(base_ / "docs/anna/m/u.txt"), "u");
  // The log is not cleared between rows, so this covers the whole table: twelve requests leave
  // exactly one id.
  EXPECT_EQ(files_.instance_log.ids, std::vector<uint32_t>{1002014});
}

// With zip="true" the name belongs to the archive, which therefore stays report.txt in the reply
// and on disk. The entry inside takes the extension of its file type: report.txt with type xml
// becomes report.xml.
TEST_F(FileOutputActionsTest, AZippedSaveFileNamesTheArchiveAndDerivesTheEntry) {
  bool result = false;
  EXPECT_EQ(Run(R"(<save-file path="z" name="report.txt" file-type="xml" zip="true"><a>1</a></save-file>)", &result),
            R"(<save-file type="ok" name="report.txt" path="z" orig-name="report.txt"></save-file>)");
  EXPECT_TRUE(result);
  // testzip returns None when every entry's checksum is right, so the leading None means that the
  // archive is intact. The rest of the line shows the entry's name and content.
  EXPECT_EQ(Python("import sys, zipfile\n"
                   "z = zipfile.ZipFile(sys.argv[1])\n"
                   "print(z.testzip(), [(i.filename, z.read(i).decode()) for i in z.infolist()])",
                   base_ / "save/z/report.txt"),
            "None [('report.xml', '<a>1</a>')]\n");
}

TEST_F(FileOutputActionsTest, SaveFilesListsItsFilesAfterTheCommit) {
  bool result = false;
  // The attributes of save-files are defaults for its files. The first file takes both, path out
  // and code page 1250; the second overrides both with x and utf8. The reply lists the files in
  // request order with the path each one really used, and returns the id with its quote escaped.
  EXPECT_EQ(
      Run(R"(<save-files id="7&quot;" path="out" codepage="1250">)"
          R"(<file name="a.txt">&#x10D;</file><file path="x" name="b&lt;.txt" codepage="utf8">&#x10D;</file>)"
          R"(</save-files>)",
          &result),
      R"(<save-files type="ok" count="2" id="7&quot;">)"
      R"(<file name="a.txt" path="out" orig-name="a.txt"/><file name="b&lt;.txt" path="x" orig-name="b&lt;.txt"/>)"
      R"(</save-files>)");
  EXPECT_TRUE(result);
  // The same character, U+010D, in both files: one byte under the default code page 1250 here, two
  // bytes in the file that asks for utf8.
  EXPECT_EQ(Saved("out/a.txt"), "\xE8");
  EXPECT_EQ(Saved("x/b<.txt"), "\xC4\x8D");
}

TEST_F(FileOutputActionsTest, AZippedSaveFilesIsOneArchiveThatPythonReads) {
  bool result = false;
  // The count is the number of entries, three, while the reply lists a single file, the archive.
  // An entry is named by zipped-file if there is one, otherwise after its name.
  EXPECT_EQ(
      Run(R"(<save-files path="arch" name="all.zip" zip="true">)"
          R"(<file name="prvn&#xED;.txt">jedna</file><file zipped-file="sub/dva.bin" file-type="base64">AAEC</file>)"
          R"(<file name="t.json" file-type="json"><jsn:root xmlns:jsn="urn:j" type="object"><k>v</k></jsn:root></file>)"
          R"(</save-files>)",
          &result),
      R"(<save-files type="ok" count="3" orig-name="all.zip"><file name="all.zip" path="arch" orig-name="all.zip"/></save-files>)");
  EXPECT_TRUE(result);
  // The binary entry is printed as a list of numbers: AAEC in base64 is the bytes 0, 1, 2. Line
  // breaks in the others are turned into bars, so the indented JSON fits on one line of output.
  EXPECT_EQ(Python("import sys, zipfile\n"
                   "z = zipfile.ZipFile(sys.argv[1])\n"
                   "print(z.testzip())\n"
                   "for i in z.infolist(): print(i.filename, list(z.read(i)) if i.filename.endswith(\"bin\") else "
                   "z.read(i).decode().replace(chr(10), \"|\"))",
                   base_ / "save/arch/all.zip"),
            "None\nprvn\u00ed.txt jedna\nsub/dva.bin [0, 1, 2]\nt.json {|    \"k\": \"v\"|}|\n");
}

TEST_F(FileOutputActionsTest, AJsonFileEqualsWhatPythonReadsOfTheExpectedText) {
  bool result = false;
  (void)Run(
      R"(<save-file name="d.json" file-type="json"><jsn:root xmlns:jsn="urn:j" type="object">)"
      R"(<a type="array"><jsn:element type="number">1</jsn:element><jsn:element type="boolean">true</jsn:element>)"
      R"(<jsn:element type="null"/></a>)"
      R"(<s>&#x10D; &quot;q&quot;</s></jsn:root></save-file>)",
      &result);
  EXPECT_TRUE(result);
  // Compares parsed values, so spacing and the way characters are escaped do not matter. The
  // expected text passes through C++, Python and JSON in turn, and each removes one layer of
  // backslashes: the long run before q ends as an escaped quote in the JSON, so the string s is
  // U+010D, a space and "q" with its quotes.
  EXPECT_EQ(Python("import sys, json\n"
                   "print(json.load(open(sys.argv[1], encoding=\"utf-8\")) == "
                   "json.loads(\"{\\\"a\\\": [1, true, null], \\\"s\\\": \\\"\\\\u010d \\\\\\\"q\\\\\\\"\\\"}\"))",
                   base_ / "save/d.json"),
            "True\n");
}

// Every batch fails at its second file, and the count of 2 in the reply includes that file but not
// the third. The file keep.txt stands once after the failing file and once before it, so an
// existing file must not be replaced until the whole batch has succeeded.
TEST_F(FileOutputActionsTest, AFailingFileLeavesNothingOfTheRequest) {
  base_.Write("save/keep.txt", "old");
  struct Case {
    std::string element;
    std::string reply_head;
    bool result;
  };
  // All three replies are errors, but the result differs: the refused path still gives true, the
  // missing name and the failed PDF give false. A client's error reply therefore says nothing
  // certain about the action's result.
  const std::vector<Case> cases = {
      {R"(<save-files><file name="a.txt">a</file><file path="..\.." name="b.txt">b</file><file name="keep.txt">new</file></save-files>)",
       R"(<save-files type="error" descr="Nepovolena cesta k souboru" count="2">)", true},
      {R"(<save-files><file name="keep.txt">new</file><file>b</file><file name="c.txt">c</file></save-files>)",
       R"(<save-files type="error" descr="Nerozpoznany nazev souboru" count="2">)", false},
      {R"(<save-files path="z" name="all.zip" zip="true"><file name="a.txt">a</file><file name="b.txt" file-type="pdf">b</file></save-files>)",
       R"(<save-files type="error" descr="Pri zpracovani parametru souboru doslo k chybe" count="2" orig-name="all.zip">)",
       false},
  };
  for (const Case& c : cases) {
    bool result = !c.result;
    // The heads stop at the end of the opening tag; no file is listed between it and the closing
    // tag when a batch fails.
    EXPECT_EQ(Run(c.element, &result), c.reply_head + "</save-files>") << c.element;
    EXPECT_EQ(result, c.result) << c.element;
    // Runs after each row, so a leftover is reported with the request that made it. The old
    // content of keep.txt is checked as well, because the name alone would not show a replacement.
    EXPECT_EQ(SaveFolder(), std::vector<std::string>{"keep.txt"}) << c.element;
    EXPECT_EQ(Saved("keep.txt"), "old");
  }
}

TEST_F(FileOutputActionsTest, TheSecondOfThreeFilesFailingInTheFileLayerLeavesNothing) {
  base_.Write("save/keep.txt", "old");
  // Count the write calls of one good file, then fail the first write of
  // the second.
  {
    // With the largest long as the failing call, no write fails in practice and the object only
    // counts.
    test_support::ScriptedFileCalls counting(std::numeric_limits<long>::max(), 0, test_support::FileCallKind::kWrite);
    files_.calls = &counting;
    (void)Run(R"(<save-files><file name="probe.txt">a</file></save-files>)");
    files_.calls = &NSquemot::SystemFileMoveCalls();
    // Removes the file of the counting run, so that the last check of the folder sees only what
    // the failing request left.
    std::filesystem::remove(base_ / "save/probe.txt");
    // Without any counted write the failure would be set for write 1 and hit the first file, and
    // the test would no longer show what it claims.
    ASSERT_GT(counting.calls(), 0);
    // If one good file takes n writes, write n + 1 is the first of the second file. This holds as
    // long as keep.txt takes as many writes as the probe did; both contents are only a few bytes
    // long.
    const test_support::ScriptedFileCalls failing(counting.calls() + 1, EIO, test_support::FileCallKind::kWrite);
    files_.calls = &failing;
    bool result = true;
    EXPECT_EQ(Run(R"(<save-files><file name="keep.txt">new</file><file name="b.txt">b</file>)"
                  R"(<file name="c.txt">c</file></save-files>)",
                  &result),
              R"(<save-files type="error" descr="Pri provadeni doslo k chybe" count="2"></save-files>)");
    EXPECT_FALSE(result);
    // The scripted object ends with this block, so the pointer is put back before that.
    files_.calls = &NSquemot::SystemFileMoveCalls();
  }
  EXPECT_EQ(SaveFolder(), std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(Saved("keep.txt"), "old");
}

// A single file and a batch report the same missing database differently: save-file gives the
// general error and a false result, save-files names the database and gives true. In the batch
// a.txt needs no database, yet it is not kept either.
TEST_F(FileOutputActionsTest, AttachingWithoutAMainDatabaseIsRefused) {
  bool result = true;
  EXPECT_EQ(Run(R"(<save-file name="a.txt" attach="true">a</save-file>)", &result),
            R"(<save-file type="error" descr="Pri provadeni doslo k chybe" orig-name="a.txt"></save-file>)");
  EXPECT_FALSE(result);
  result = false;
  EXPECT_EQ(
      Run(R"(<save-files><file name="a.txt">a</file><file name="b.txt" attach="true">b</file></save-files>)", &result),
      R"(<save-files type="error" descr="Spojeni s databazi neni funkcni" count="2"></save-files>)");
  EXPECT_TRUE(result);
  EXPECT_EQ(SaveFolder(), std::vector<std::string>{});
}

// Two buffers are filled: out gets what the conversion of the answer writes, saved gets what the
// file output writes. The saved texts are unfinished fragments, for example one that ends after
// the path attribute without a closing bracket.
TEST_F(FileOutputActionsTest, AnAnswerSavedAsAFileTakesTheElementsSettings) {
  struct Case {
    std::string element;
    std::u16string answer_name;
    std::string body;
    std::string output;  // what the answer's conversion writes
    std::string saved;   // what the file output writes
    std::string file;
    std::string bytes;
  };
  // The size is that of the body as received: YWJj counts 4 although 3 bytes are saved. An element
  // without a name takes the answer's name; with one, the element's name is used for the file
  // while orig-name remains the answer's.
  const std::vector<Case> cases = {
      {R"(<send-request path="in"/>)", u"answer.bin", std::string("a\0\xff", 3),
       R"( coded="raw" http-state="200" size="3" orig-name="answer.bin"/>)",
       R"(<saved-as-file name="answer.bin" path="in")", "in/answer.bin", std::string("a\0\xff", 3)},
      {R"(<send-request name="b.txt" file-type="base64"/>)", u"answer.bin", "YWJj",
       R"( coded="raw" http-state="200" size="4" orig-name="answer.bin"/>)", R"(<saved-as-file name="b.txt" path="")",
       "b.txt", "abc"},
      {R"(<send-request name="c.json" file-type="json"/>)", u"", R"(<jsn:root type="object"><k>v</k></jsn:root>)",
       R"( coded="raw" http-state="200" size="43"/>)", R"(<saved-as-file name="c.json" path="")", "c.json",
       "{\n    \"k\": \"v\"\n}\n"},
      {R"(<send-request name="d.json" file-type="json"/>)", u"", "no xml",
       R"( coded="raw" http-state="200" size="6">Pozadovana konverze zapisovaneho souboru se nezdarila.)", "", "", ""},
      {R"(<send-request path="..\.."/>)", u"e.bin", "e",
       R"( coded="raw" http-state="200" size="1">Pri ukladani souboru doslo k chybe.)",
       R"( type="error" descr="Nepovolena cesta k souboru)", "", ""},
  };
  for (const Case& c : cases) {
    QDomDocument document;
    ASSERT_TRUE(document.setContent(QString::fromStdString(c.element)));
    test_support::ActionCaller caller(host_, users_->FindByKey(test_support::kPlainUser));
    NSquemot::Buffer saved;
    AnswerFileOutput output(files_, caller.frame(), document.documentElement(), users_->FindByKey(2), saved);
    bool success = true;
    const HttpFileContext context{&output, &success};
    HttpClientMessage message(0, 0, nullptr);
    message.file_name = c.answer_name;
    message.body.AppendCopy(c.body.data(), static_cast<int64_t>(c.body.size()));
    NSquemot::Buffer out;
    // Returns true in the failing rows too. A failed save is seen only in the success flag,
    // reached through the context, and in the text written to out.
    EXPECT_TRUE(message.ConvertBody(out, kAnswerFile, true, 200, &context));
    std::string text;
    out.MoveToStdString(text);
    EXPECT_EQ(text, c.output) << c.element;
    std::string saved_text;
    saved.MoveToStdString(saved_text);
    EXPECT_EQ(saved_text, c.saved) << c.element;
    EXPECT_EQ(success, !c.file.empty()) << c.element;
    if (!c.file.empty()) EXPECT_EQ(Saved(c.file), c.bytes) << c.element;
  }
}

// A plain user is refused before anything is asked of the instance, so that row has no events. For
// an administrator the order is fixed: the countdown, the notification, the pause, the wake-up.
// When the instance is stopping the pause is left out but the wake-up still comes.
TEST_F(FileOutputActionsTest, UpdateDad) {
  struct Case {
    int64_t user;
    std::string element;
    int32_t dad_update_time;
    bool stopping;
    std::string reply;
    std::vector<std::string> events;
  };
  const std::string ok = R"(<update-dad type="ok"/>)";
  // A time attribute wins over the configured value: 30 against 90 gives 30. One that cannot be
  // read (" 30", "soon", or 99999999999, which is beyond 32 bits) gives 0 and does not fall back
  // to 90. Only 0 means no start; -5 is passed on and started.
  const std::vector<Case> cases = {
      {test_support::kPlainUser,
       "<update-dad/>",
       0,
       false,
       R"(<update-dad status="error" detail="Nemate patricna opravneni"/>)",
       {}},
      {test_support::kAdminUser,
       "<update-dad/>",
       0,
       false,
       ok,
       {"definition update 0 0 not started", "notify live 1", "pause", "wake instance"}},
      {test_support::kAdminUser,
       "<update-dad/>",
       90,
       false,
       ok,
       {"definition update 90 90 started", "notify live 1", "pause", "wake instance"}},
      {test_support::kAdminUser,
       R"(<update-dad time="30"/>)",
       90,
       false,
       ok,
       {"definition update 30 30 started", "notify live 1", "pause", "wake instance"}},
      {test_support::kAdminUser,
       R"(<update-dad time="-5"/>)",
       0,
       false,
       ok,
       {"definition update -5 -5 started", "notify live 1", "pause", "wake instance"}},
      {test_support::kAdminUser,
       R"(<update-dad time=" 30"/>)",
       90,
       false,
       ok,
       {"definition update 0 0 not started", "notify live 1", "pause", "wake instance"}},
      {test_support::kAdminUser,
       R"(<update-dad time="soon"/>)",
       0,
       true,
       ok,
       {"definition update 0 0 not started", "notify live 1", "wake instance"}},
      {test_support::kAdminUser,
       R"(<update-dad time="99999999999"/>)",
       0,
       false,
       ok,
       {"definition update 0 0 not started", "notify live 1", "pause", "wake instance"}},
  };
  for (const Case& c : cases) {
    files_.dad_update_time = c.dad_update_time;
    files_.stopping = c.stopping;
    // The start and the events live in objects shared by all rows, so both are cleared before each
    // one.
    files_.start.reset();
    host_.ClearEvents();
    const int64_t before = std::time(nullptr);
    bool result = true;
    EXPECT_EQ(Run(c.element, &result, c.user), c.reply) << c.element;
    EXPECT_EQ(result, c.reply == ok) << c.element;
    EXPECT_EQ(host_.Events(), c.events) << c.element;
    // Only a started countdown has a time to check. The clock is read before and after the request
    // and the start must lie between the two, both ends included.
    if (files_.start) {
      EXPECT_GE(*files_.start, before);
      EXPECT_LE(*files_.start, std::time(nullptr));
    }
  }
}

}  // namespace
}  // namespace vantorel

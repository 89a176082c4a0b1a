// SaveFileToPath in its three modes: replies and refusals byte for byte,
// the bytes of each code page, whole replacement, zip archives read back by
// another implementation, and nothing written outside the roots.
#include "actions/files/file_saving.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "captured_log.h"
#include "foundation/buffer/buffer.h"
#include "read_file.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

using test_support::CapturedLog;
using test_support::ReadFile;
using test_support::TemporaryDirectory;

// Saves small files through SaveFileToPath into a temporary folder and compares replies, log lines
// and bytes on disk with literal expectations. The fixture builds a save root, a mapped directory
// and an outside folder, then wires them into one room together with two capturing logs. Call
// fills in a request, a test may add a result pointer, a batch or a zip entry to it, and Save runs
// it and returns the reply text. Batched saves reach their final names at Complete, so those tests
// look at the disk both before and after it.
class OneDirectory final : public FileRootDirectories {
 public:
  explicit OneDirectory(std::u16string folder) : folder_(std::move(folder)) {}
  // A visitor that returns true ends the walk, so pub is offered after docs has been declined.
  // Both entries share one folder and differ in name and first flag; the tests expect docs\a.txt
  // to be written and pub\a.txt to be refused.
  void VisitFileRoots(const std::function<bool(const FileRootDirectory&)>& visit) const override {
    if (visit({u"docs", folder_, true, true, false})) return;
    (void)visit({u"pub", folder_, false, true, false});
  }

 private:
  std::u16string folder_;
};

// Widens byte by byte without decoding UTF-8, so the result is right for ASCII paths only.
std::u16string WidePath(const std::string& text) { return {text.begin(), text.end()}; }

std::string ReplyText(NSquemot::Buffer& reply) {
  std::string out;
  reply.MoveToStdString(out);
  return out;
}

// Files written beneath a save root and a user-mapped directory, with a
// sentinel beside them and a link from the save root to it.
class FileSavingTest : public ::testing::Test {
 protected:
  // The initialisers read base_, which works because members are initialised in declaration order
  // and base_ is declared first.
  FileSavingTest() : save_dir_(WidePath(base_ / "save")), directories_(WidePath(base_ / "docs")) {
    std::filesystem::create_directories(base_ / "docs");
    std::filesystem::create_directories(base_ / "outside");
    std::filesystem::create_directories(base_ / "save");
    sentinel_ = base_.Write("outside/x", "sentinel");
    // Through this link save/out/x looks as if it lies under the save root but resolves to the
    // sentinel, which gives the failure test a target it must not reach.
    std::filesystem::create_directory_symlink(base_ / "outside", base_ / "save/out");
    room_.roots.save_file_dir = save_dir_;
    room_.roots.directories = &directories_;
    room_.instance_log = &instance_log_;
    caller_.rules.known = true;
    // The login name becomes a folder beneath the mapped directory: docs\a.txt is expected at
    // docs/anna/a.txt. The key and display name below show up in the log line of a refusal
    // instead.
    caller_.rules.login_name = u"anna";
    caller_.key = 7;
    caller_.display_name = u"Anna Nov\u00e1";
  }

  FileSaveCall Call(std::u16string_view path, std::u16string_view text, int32_t code_page = 65001) {
    FileSaveCall call;
    call.path = path;
    call.content.text = text;
    call.code_page = code_page;
    call.caller = caller_;
    return call;
  }

  // Runs one save; the reply's text.
  std::string Save(const FileSaveCall& call, bool expected_result = true) {
    // A fresh buffer for each save keeps the reply to that call's own bytes. The expected result
    // defaults to true even for refusals, since a refused path still counts as a handled call.
    NSquemot::Buffer reply;
    EXPECT_EQ(SaveFileToPath(room_, messages_, reply, call), expected_result);
    return ReplyText(reply);
  }

  // No hidden temporary left anywhere below the test's folder.
  void ExpectNoHiddenFiles() {
    // The iterator does not follow directory links by default, so save/out is seen as one entry
    // and its target is visited just once, under outside.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(base_.path())) {
      EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
    }
  }

  void ExpectSentinelAlone() {
    EXPECT_EQ(ReadFile(sentinel_), "sentinel");
    // Counting the entries catches a new file written next to the sentinel, which the content
    // check above would miss.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(base_ / "outside"), std::filesystem::directory_iterator()),
        1);
  }

  // Must stay ahead of save_dir_ and directories_, whose initial values are built from it.
  TemporaryDirectory base_;
  std::u16string save_dir_;
  OneDirectory directories_;
  std::string sentinel_;
  CapturedLog instance_log_;
  CapturedLog messages_;
  FileSaveRoom room_;
  FileSaveCaller caller_;
};

TEST_F(FileSavingTest, RepliesNameTheFileAndItsDirectory) {
  const struct {
    const char16_t* path;
    bool external;
    const char* reply;
    const char* file;
  } kCases[] = {
      {u"docs\\a.txt", false, "<save-file type=\"ok\" name=\"a.txt\" path=\"docs\"", "docs/anna/a.txt"},
      {u"sub\\deeper\\b.txt", false, "<save-file type=\"ok\" name=\"b.txt\" path=\"sub\\deeper\"",
       "save/sub/deeper/b.txt"},
      {u"c.txt", false, "<save-file type=\"ok\" name=\"c.txt\" path=\"\"", "save/c.txt"},
      {u"x<&\".txt", false, "<save-file type=\"ok\" name=\"x&lt;&amp;&quot;.txt\" path=\"\"", "save/x<&\".txt"},
      {u"sub\\e.txt", true, "<saved-as-file name=\"e.txt\" path=\"sub\"", "save/sub/e.txt"},
  };
  for (const auto& c : kCases) {
    FileSaveCall call = Call(c.path, u"obsah");
    bool result = true;
    // Handing over a result pointer is what selects the external mode and its saved-as-file reply;
    // the other cases leave it unset.
    if (c.external) call.result = &result;
    EXPECT_EQ(Save(call), c.reply);
    EXPECT_TRUE(result);
    EXPECT_EQ(ReadFile(base_ / c.file), "obsah") << c.file;
  }
  EXPECT_TRUE(instance_log_.lines().empty());
  ExpectNoHiddenFiles();
}

TEST_F(FileSavingTest, RefusalsAreWrittenByteForByteAndTouchNothing) {
  // The mode is not a field of the call but follows from its pointers: result set for kExternal,
  // batch set for kBatch, neither for kSingle.
  enum Mode { kSingle, kExternal, kBatch };
  const struct {
    const char16_t* path;
    Mode mode;
    int32_t code_page;
    const char16_t* zip_entry;
    // External refusals start with a space in place of an element name and leave the last quote
    // open, so those strings must not be completed to look like the other rows.
    const char* reply;
    // Forbidden paths and entry names are logged; an empty path and a failed conversion are not.
    bool logged;
  } kCases[] = {
      {u"", kSingle, 65001, nullptr, "<save-file type=\"error\" descr=\"Nerozpoznana cesta nebo nazev souboru\"",
       false},
      {u"", kExternal, 65001, nullptr, " type=\"error\" descr=\"Nerozpoznana cesta nebo nazev souboru", false},
      {u"a/../../x", kSingle, 65001, nullptr, "<save-file type=\"error\" descr=\"Nepovolena cesta k souboru\"", true},
      {u"..\\x", kBatch, 65001, nullptr, "<save-files type=\"error\" descr=\"Nepovolena cesta k souboru\"", true},
      {u"/etc/x", kExternal, 65001, nullptr, " type=\"error\" descr=\"Nepovolena cesta k souboru", true},
      {u"pub\\a.txt", kSingle, 65001, nullptr, "<save-file type=\"error\" descr=\"Nepovolena cesta k souboru\"", true},
      {u"page.vnp", kSingle, 65001, nullptr, "<save-file type=\"error\" descr=\"Nepovolena cesta k souboru\"", true},
      {u"a.zip", kSingle, 65001, u"../evil.txt", "<save-file type=\"error\" descr=\"Nepovolena cesta k souboru\"",
       true},
      {u"a.zip", kSingle, 65001, u"/evil.txt", "<save-file type=\"error\" descr=\"Nepovolena cesta k souboru\"", true},
      {u"a.zip", kBatch, 65001, u"C:\\evil.txt", "<save-files type=\"error\" descr=\"Nepovolena cesta k souboru\"",
       true},
      {u"sub\\d.txt", kSingle, 4242, nullptr,
       "<save-file type=\"error\" name=\"d.txt\" path=\"sub\" descr=\"Prevod do kodove stranky se nezdaril\"", false},
      {u"d.txt", kExternal, -3, nullptr,
       " type=\"error\" name=\"d.txt\" path=\"\" descr=\"Prevod do kodove stranky se nezdaril", false},
  };
  for (const auto& c : kCases) {
    // A log per case keeps earlier refusals out of the comparison. It lives for one turn of the
    // loop, so the room's pointer is set again on each turn.
    CapturedLog instance_log;
    room_.instance_log = &instance_log;
    FileSaveCall call = Call(c.path, u"obsah", c.code_page);
    // Starts as true so that an external refusal has to write false; in the other modes nobody is
    // given the pointer and it stays true.
    bool result = true;
    FileSaveBatch batch;
    if (c.mode == kExternal) call.result = &result;
    if (c.mode == kBatch) call.batch = &batch;
    if (c.zip_entry != nullptr) call.zip_entry = c.zip_entry;
    const std::string shown(call.path.begin(), call.path.end());
    EXPECT_EQ(Save(call), c.reply) << shown;
    EXPECT_EQ(result, c.mode != kExternal) << shown;
    if (c.logged) {
      // The log shows the requested path unchanged, backslashes included. For a bad zip entry it
      // shows the archive, so ../evil.txt is logged as a.zip.
      EXPECT_EQ(instance_log.Texts(kMsgFilePathRefused),
                std::vector<std::string>{"User: 7(Anna Nov\u00e1) Path: " + shown})
          << shown;
    } else {
      EXPECT_TRUE(instance_log.lines().empty()) << shown;
    }
    // A batch that holds nothing still completes with true, whether it was refused its file or
    // never handed to the call.
    EXPECT_TRUE(batch.Complete(messages_));
    EXPECT_TRUE(batch.records().empty());
  }
  // Not even the login folder may be created for a refused path.
  EXPECT_TRUE(std::filesystem::is_empty(base_ / "docs"));
  EXPECT_FALSE(std::filesystem::exists(base_ / "save/a.zip"));
  EXPECT_FALSE(std::filesystem::exists(base_ / "save/sub/d.txt"));
  ExpectSentinelAlone();
}

TEST_F(FileSavingTest, ContentIsWrittenInItsCodePage) {
  const std::u16string czech = u"\u017dlu\u0165ou\u010dk\u00fd k\u016f\u0148 \u20ac";
  // One byte per character, 15 in all, against 23 bytes for the same text in UTF-8.
  const std::string cp1250 = "\x8Elu\x9Dou\xE8k\xFD k\xF9\xF2 \x80";
  // Code page 0 gives the same bytes as 1250 here. With -1 the UTF-16 units are written as they
  // lie in memory with no byte order mark, so 15 characters make 30 bytes.
  const struct {
    int32_t code_page;
    std::string bytes;
  } kCases[] = {
      {0, cp1250},
      {1250, cp1250},
      {65001, "\xC5\xBDlu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88 \xE2\x82\xAC"},
      // Characters Latin-1 lacks become "?".
      {28591, "?lu?ou?k\xFD k?? ?"},
      {-1, std::string(reinterpret_cast<const char*>(czech.data()), czech.size() * 2)},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Save(Call(u"cp.txt", czech, c.code_page)), "<save-file type=\"ok\" name=\"cp.txt\" path=\"\"");
    EXPECT_EQ(ReadFile(base_ / "save/cp.txt"), c.bytes) << c.code_page;
  }
  // With -2 the content comes from the bytes field and is written unconverted, while the text
  // stays empty.
  FileSaveCall bytes = Call(u"cp.txt", u"", -2);
  // The explicit length is needed because the first byte is a NUL, which would otherwise end the
  // view at zero length.
  bytes.content.bytes = std::string_view("\x00\xFF\x01", 3);
  EXPECT_EQ(Save(bytes), "<save-file type=\"ok\" name=\"cp.txt\" path=\"\"");
  EXPECT_EQ(ReadFile(base_ / "save/cp.txt"), std::string("\x00\xFF\x01", 3));
  // An empty text makes an empty file, through a conversion too.
  for (const int32_t code_page : {1250, 65001, -1}) {
    EXPECT_EQ(Save(Call(u"cp.txt", u"", code_page)), "<save-file type=\"ok\" name=\"cp.txt\" path=\"\"");
    // The size query below throws for a missing file, but this check alone does not stop the test.
    EXPECT_TRUE(std::filesystem::exists(base_ / "save/cp.txt"));
    EXPECT_EQ(std::filesystem::file_size(base_ / "save/cp.txt"), 0U) << code_page;
  }
  ExpectNoHiddenFiles();
}

TEST_F(FileSavingTest, ASecondSaveReplacesTheFileAndFailuresAreReported) {
  // The first content is 21 bytes and the second 6, so a file overwritten in place without
  // truncation would keep a visible tail.
  EXPECT_EQ(Save(Call(u"r.txt", u"first, longer content")), "<save-file type=\"ok\" name=\"r.txt\" path=\"\"");
  EXPECT_EQ(Save(Call(u"r.txt", u"second")), "<save-file type=\"ok\" name=\"r.txt\" path=\"\"");
  EXPECT_EQ(ReadFile(base_ / "save/r.txt"), "second");
  // Masking with others_all leaves just the bits of other users, and all of them must be off.
  EXPECT_EQ(std::filesystem::status(base_ / "save/r.txt").permissions() & std::filesystem::perms::others_all,
            std::filesystem::perms::none);

  // A link leading out of the root, and a folder standing where a file is
  // to go: the path was accepted, so the handler fails with its message.
  std::filesystem::create_directories(base_ / "save/taken.txt");
  // Each row pins the step that is blamed: creating a file through the link, making a folder
  // through it, and putting a file where a folder stands.
  const struct {
    const char16_t* path;
    uint32_t message;
  } kFailures[] = {
      {u"out\\x", kMsgFileNotCreated}, {u"out\\y\\z.txt", kMsgFileFolderNotMade}, {u"taken.txt", kMsgFileNotWritten}};
  for (const auto& c : kFailures) {
    CapturedLog messages;
    NSquemot::Buffer reply;
    // Unlike a refusal, which returns true with an error element, a failure returns false, leaves
    // the reply empty and sends its text to the message log.
    EXPECT_FALSE(SaveFileToPath(room_, messages, reply, Call(c.path, u"new")));
    EXPECT_EQ(ReplyText(reply), "");
    const std::string shown(c.path, c.path + std::char_traits<char16_t>::length(c.path));
    EXPECT_EQ(messages.Texts(c.message), std::vector<std::string>{shown});
  }
  ExpectSentinelAlone();
  ExpectNoHiddenFiles();
}

// What python3's zipfile reads of an archive: test result, then per entry
// its name, whether the UTF-8 flag is set, its method and its content.
std::string ReadZipWithPython(const std::string& path) {
  // The script and the path stand in single quotes for the shell, so neither may contain one.
  // Error output is merged in, which makes a Python traceback show up in the failed comparison.
  const std::string command =
      "/usr/bin/python3 -c 'import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "print(z.testzip())\n"
      "for i in z.infolist():\n"
      "    print(i.filename, i.flag_bits >> 11 & 1, i.compress_type, z.read(i).decode(), i.date_time[0] > 2000)\n"
      "' '" +
      path + "' 2>&1";
  // If popen fails the pointer is null, the loop is skipped, pclose is not called and an empty
  // string comes back, which no expectation matches.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), &::pclose);
  std::string out;
  char chunk[256];
  while (pipe && std::fgets(chunk, sizeof(chunk), pipe.get()) != nullptr) out += chunk;
  return out;
}

TEST_F(FileSavingTest, ABatchOfZippedFilesMakesOneArchiveAfterTheLastFileAndTheCommit) {
  FileSaveBatch batch;
  const char16_t* const kEntries[] = {u"prvn\u00ed.txt", u"sub/druh\u00fd.txt", u"t\u0159et\u00ed.txt"};
  const char16_t* const kTexts[] = {u"jedna", u"dva", u"t\u0159i"};
  for (int i = 0; i < 3; ++i) {
    // The first call names the archive; while it is open, the paths of later calls have no effect,
    // and ignored\other.zip never appears on disk.
    FileSaveCall call = Call(i == 0 ? u"arch\\all.zip" : u"ignored\\other.zip", kTexts[i]);
    call.zip_entry = kEntries[i];
    call.batch = &batch;
    // Marking the last file closes the archive, so it is open after the first and second calls and
    // closed after the third.
    call.last_file = i == 2;
    EXPECT_EQ(Save(call), "");
    EXPECT_EQ(batch.archive_open(), i < 2);
  }
  FileSaveCall plain = Call(u"arch\\plain.txt", u"plain");
  plain.batch = &batch;
  EXPECT_EQ(Save(plain), "");
  // Three entries and one plain file give two records, since an archive counts once. The assertion
  // guards the indexing below.
  ASSERT_EQ(batch.records().size(), 2U);
  EXPECT_EQ(batch.records()[0].name, u"all.zip");
  EXPECT_EQ(batch.records()[0].directory, u"arch");
  EXPECT_EQ(batch.records()[1].name, u"plain.txt");
  // The zipped archive is absent from this list, although it has a record.
  EXPECT_EQ(batch.written_paths(), std::vector<std::u16string>{save_dir_ + u"/arch/plain.txt"});
  // Nothing is in place before the batch completes.
  EXPECT_FALSE(std::filesystem::exists(base_ / "save/arch/all.zip"));
  EXPECT_FALSE(std::filesystem::exists(base_ / "save/arch/plain.txt"));
  EXPECT_TRUE(batch.Complete(messages_));
  EXPECT_EQ(ReadFile(base_ / "save/arch/plain.txt"), "plain");
  // Per entry the columns are name, UTF-8 flag 1, method 8 for deflate, content, and a date later
  // than 2000. The leading None means that every checksum matched.
  EXPECT_EQ(ReadZipWithPython(base_ / "save/arch/all.zip"),
            "None\n"
            "prvn\u00ed.txt 1 8 jedna True\n"
            "sub/druh\u00fd.txt 1 8 dva True\n"
            "t\u0159et\u00ed.txt 1 8 t\u0159i True\n");
  EXPECT_FALSE(std::filesystem::exists(base_ / "save/ignored"));
  ExpectNoHiddenFiles();
}

TEST_F(FileSavingTest, AnAbandonedBatchLeavesNothing) {
  std::filesystem::create_directories(base_ / "save/arch");
  base_.Write("save/arch/old.txt", "old");
  FileSaveBatch batch;
  // Targets an existing file, so the test can tell whether abandoning keeps the old content rather
  // than removing or replacing it.
  FileSaveCall plain = Call(u"arch\\old.txt", u"new");
  plain.batch = &batch;
  EXPECT_EQ(Save(plain), "");
  // No last file is marked, so the batch is abandoned while this archive is still being built.
  FileSaveCall zipped = Call(u"arch\\a.zip", u"x");
  zipped.zip_entry = u"x.txt";
  zipped.batch = &batch;
  EXPECT_EQ(Save(zipped), "");
  batch.Abandon();
  EXPECT_EQ(ReadFile(base_ / "save/arch/old.txt"), "old");
  EXPECT_FALSE(std::filesystem::exists(base_ / "save/arch/a.zip"));
  ExpectNoHiddenFiles();
}

TEST_F(FileSavingTest, ARefusalInABatchDropsItsOpenArchive) {
  FileSaveBatch batch;
  FileSaveCall first = Call(u"arch\\a.zip", u"x");
  first.zip_entry = u"x.txt";
  first.batch = &batch;
  EXPECT_EQ(Save(first), "");
  EXPECT_TRUE(batch.archive_open());
  FileSaveCall evil = Call(u"arch\\a.zip", u"y");
  evil.zip_entry = u"../y.txt";
  evil.batch = &batch;
  // The forbidden entry name spoils the archive already begun: the good first entry is discarded
  // with it and the batch is no longer open.
  EXPECT_EQ(Save(evil), "<save-files type=\"error\" descr=\"Nepovolena cesta k souboru\"");
  EXPECT_FALSE(batch.archive_open());
  // Completing after the refusal succeeds but has nothing left to put in place.
  EXPECT_TRUE(batch.Complete(messages_));
  EXPECT_FALSE(std::filesystem::exists(base_ / "save/arch/a.zip"));
  ExpectNoHiddenFiles();
}

TEST_F(FileSavingTest, ASingleZippedFileIsAWholeArchive) {
  FileSaveCall call = Call(u"one.zip", u"obsah");
  // Without a batch one call opens, fills and closes the archive. The non-ASCII entry name makes
  // the UTF-8 flag matter.
  call.zip_entry = u"\u010dten\u00ed.txt";
  EXPECT_EQ(Save(call), "<save-file type=\"ok\" name=\"one.zip\" path=\"\"");
  EXPECT_EQ(ReadZipWithPython(base_ / "save/one.zip"), "None\n\u010dten\u00ed.txt 1 8 obsah True\n");
}

}  // namespace
}  // namespace vantorel

// load-files over temporary roots: the frame, masks, listings one level
// deep, single files, stored files and their authorisation, archives, and
// the paths and links that must not lead out.
#include "actions/files/load_files_action.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "foundation/text/utf.h"
#include "support/action_fixture.h"
#include "temporary_directory.h"
#include "zip_fixtures.h"

namespace vantorel {
namespace {

// Runs load-files requests against a temporary load folder and store, and compares the XML replies
// literally. The fake host below supplies settings, store lookups and authorisation from plain
// fields that tests change between runs, and it records lookups and refused paths for later
// checks. The fixture lays out files, links and a pipe, registers the action with that host, and
// sends elements through Run as a chosen user. A separate test at the end parses attributes
// directly, without host or files.
class FakeLoadFilesHost final : public LoadFilesHost {
 public:
  LoadFilesSettings LoadSettings() const override { return settings; }
  StoredFileLookup FindStoredFile(RequestFrame& /*frame*/, std::u16string_view name, std::string& store_root,
                                  std::string& stored_name) override {
    // Recorded before any answer is given, so an empty list proves that the store was not asked at
    // all.
    lookups.push_back(NSquemot::ToUtf8(name));
    store_root = stores_root;
    stored_name = NSquemot::ToUtf8(name);
    // The outcome is preset and does not depend on the name; the root and name are filled in even
    // when it reports a missing file or an error.
    return lookup;
  }
  bool DeleteFileRecord(RequestFrame& /*frame*/, std::u16string_view name, int64_t user_key) override {
    const auto owner = owners.find(NSquemot::ToUtf8(name));
    // A missing record and another user's record both answer false, and the latter stays in place
    // for its owner.
    if (owner == owners.end() || owner->second != user_key) return false;
    owners.erase(owner);  // a record is consumed by the check
    return true;
  }
  bool MayReadLinkedFile(RequestFrame& /*frame*/, std::u16string_view auth, std::u16string_view name) override {
    // Both strings must match exactly, so a link with key=2 does not open what key=1 may read.
    return NSquemot::ToUtf8(auth) == readable_link && NSquemot::ToUtf8(name) == readable_name;
  }
  void LogRefusedPath(int64_t user_key, std::u16string_view /*user_name*/, std::u16string_view path) override {
    // Stored as key, space, path: user 2 asking for ".." gives "2 ..".
    refusals.push_back(std::to_string(user_key) + " " + NSquemot::ToUtf8(path));
  }

  LoadFilesSettings settings;
  std::string stores_root;
  StoredFileLookup lookup = StoredFileLookup::kFound;
  std::map<std::string, int64_t> owners;
  std::string readable_link;
  std::string readable_name;
  std::vector<std::string> lookups;
  std::vector<std::string> refusals;
};

class LoadFilesActionTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RegisterLoadFilesAction(host_.registry, files_));
    host_.users = users_.get();
    root_ = folder_ / "load";
    std::filesystem::create_directories(root_ + "/sub");
    std::filesystem::create_directories(folder_ / "store/000000001/000000002");
    // Lies beside the load folder, one level above its root, as the target for links and climbing
    // paths.
    folder_.Write("secret.txt", "outside");
    // The text is 8 bytes and holds two characters that need escaping, so the reported size and
    // the escaped text differ in length.
    folder_.Write("load/a.txt", "alpha <&");
    folder_.Write("load/B.TXT", "bravo");
    folder_.Write("load/ab.csv", "x;y");
    folder_.Write("load/abc.csv", "z");
    folder_.Write("load/sub/s.txt", "sierra");
    folder_.Write("store/000000001/000000002/000000003.txt", "stored");
    // An absolute link that leaves the root, while the next one is relative and stays inside; a
    // listing must drop the first and keep the second.
    ASSERT_EQ(symlink((folder_ / "secret.txt").c_str(), (root_ + "/out.txt").c_str()), 0);
    ASSERT_EQ(symlink("a.txt", (root_ + "/in.txt").c_str()), 0);
    // Links of a sub-folder: one up to a file of the root, one up and out.
    ASSERT_EQ(symlink("../a.txt", (root_ + "/sub/up.txt").c_str()), 0);
    ASSERT_EQ(symlink("../../secret.txt", (root_ + "/sub/esc.txt").c_str()), 0);
    // Opening a pipe for reading blocks while nobody writes to it, so an action that opened it
    // like a normal file would hang here.
    ASSERT_EQ(mkfifo((root_ + "/pipe.txt").c_str(), 0600), 0);
    // The configured root ends with a slash, so the path handling is exercised with a trailing
    // separator.
    files_.settings.load_file_dir = QString::fromStdString(root_ + "/").toStdU16String();
    files_.stores_root = folder_ / "store";
  }

  static std::filesystem::copy_options CopyOptions() { return std::filesystem::copy_options::overwrite_existing; }

  // Wraps the element in a root so that it parses as a document, and builds a new caller for each
  // run, so no result carries over from an earlier one.
  std::string Run(const std::string& element, int64_t user = test_support::kPlainUser, bool* result = nullptr) {
    test_support::ActionCaller caller(host_, users_->FindByKey(user));
    std::string reply = caller.Run(QString::fromUtf8(("<r>" + element + "</r>").c_str()));
    if (result != nullptr) *result = caller.result();
    return reply;
  }

  test_support::TemporaryDirectory folder_;
  std::string root_;
  test_support::RecordingActionHost host_;
  std::unique_ptr<UserTable> users_ = test_support::ActionUsers();
  FakeLoadFilesHost files_;
};

TEST_F(LoadFilesActionTest, ListsMatchingFilesOfTheFolderOnly) {
  struct Case {
    std::string element;
    std::string reply;
  };
  // The size counts the bytes on disk, before escaping or encoding.
  const std::string a = R"(<file type="ok" file-type="txt" name="a.txt" filesize="8">alpha &lt;&amp;</file>)";
  const std::string b = R"(<file type="ok" file-type="txt" name="B.TXT" filesize="5">bravo</file>)";
  const std::string ab = R"(<file type="ok" file-type="txt" name="ab.csv" filesize="3">x;y</file>)";
  const std::string abc = R"(<file type="ok" file-type="txt" name="abc.csv" filesize="1">z</file>)";
  const std::string in = R"(<file type="ok" file-type="txt" name="in.txt" filesize="8">alpha &lt;&amp;</file>)";
  // Entries come in byte order, so B.TXT precedes a.txt. The mask a?.csv takes ab.csv but not
  // abc.csv. With regex, a leading $ makes the match ignore case: $^A\.TXT$ finds a.txt, while
  // ^A\.TXT$ finds nothing. A request for recursion is answered with recurse="false", and without
  // a file type the reply says hex.
  const std::vector<Case> cases = {
      // Two masks, case ignored; the sub-folder, the link out and the pipe give nothing.
      {R"(<load-files mask="*.TXT|*.csv" file-type="txt" codepage="utf8" recurse="true"/>)",
       R"(<load-files type="ok" file-type="txt" mask="*.TXT|*.csv" recurse="false">)" + b + a + ab + abc + in +
           "</load-files>"},
      {R"(<load-files mask="a?.csv" file-type="txt"/>)",
       R"(<load-files type="ok" file-type="txt" mask="a?.csv" recurse="false">)" + ab + "</load-files>"},
      {R"(<load-files mask="$^A\.TXT$" regex="true" file-type="txt"/>)",
       R"(<load-files type="ok" file-type="txt" mask="$^A\.TXT$" recurse="false">)" + a + "</load-files>"},
      {R"(<load-files mask="^A\.TXT$" regex="true" file-type="txt"/>)",
       R"(<load-files type="ok" file-type="txt" mask="^A\.TXT$" recurse="false"></load-files>)"},
      // A folder beneath the root, with a link up that stays inside the root
      // and one that leads out of it; and one file named by its path.
      {R"(<load-files path="sub" file-type="txt"/>)",
       R"(<load-files type="ok" file-type="txt" mask="*" recurse="false" path="sub"><file type="ok" file-type="txt" name="s.txt" path="sub" filesize="6">sierra</file><file type="ok" file-type="txt" name="up.txt" path="sub" filesize="8">alpha &lt;&amp;</file></load-files>)"},
      {R"(<load-files path="sub\..\a.txt" file-type="base64"/>)",
       R"(<load-files type="ok" file-type="base64" mask="*" recurse="false" path="sub\..\a.txt"><file type="ok" file-type="base64" name="sub\..\a.txt" path="sub\..\a.txt" filesize="8">YWxwaGEgPCY=</file></load-files>)"},
      // A link that leads out, and a pipe, are no file.
      {R"(<load-files path="out.txt"/>)",
       R"(<load-files type="ok" file-type="hex" mask="*" recurse="false" path="out.txt"></load-files>)"},
      {R"(<load-files path="pipe.txt"/>)",
       R"(<load-files type="ok" file-type="hex" mask="*" recurse="false" path="pipe.txt"></load-files>)"},
      {R"(<load-files path="x&lt;&amp;" mask="&lt;"/>)",
       R"(<load-files type="ok" file-type="hex" mask="&lt;" recurse="false" path="x&lt;&amp;"></load-files>)"},
  };
  for (const Case& c : cases) {
    bool result = false;
    // An empty listing is a success too: the element is ok and the result true.
    EXPECT_EQ(Run(c.element, test_support::kPlainUser, &result), c.reply) << c.element;
    EXPECT_TRUE(result) << c.element;
  }
  // Links that lead out are passed over without a log entry, unlike paths that climb out.
  EXPECT_TRUE(files_.refusals.empty());
}

TEST_F(LoadFilesActionTest, PathsThatClimbAboveTheRootAreRefused) {
  // Depth decides: sub/../../secret.txt goes down one level and up two, ending above the root,
  // whereas sub\..\a.txt in the listing test returns to the root and is accepted. Both separators
  // count.
  for (const char* path : {"sub/../../secret.txt", "sub\\..\\..\\secret.txt", "..", "/etc/passwd"}) {
    files_.refusals.clear();
    bool result = true;
    EXPECT_EQ(Run(std::string("<load-files path=\"") + path + "\"/>", test_support::kPlainUser, &result),
              R"(<load-files type="error" descr="Nepovolena cesta k souboru"/>)")
        << path;
    EXPECT_FALSE(result) << path;
    // The refused path is logged as it was written, with its backslashes.
    EXPECT_EQ(files_.refusals, std::vector<std::string>{"2 " + std::string(path)}) << path;
  }
  // With no load folder configured a named path is reported as forbidden and a request without one
  // as unrecognised.
  files_.settings.load_file_dir.reset();
  EXPECT_EQ(Run(R"(<load-files path="a.txt"/>)"), R"(<load-files type="error" descr="Nepovolena cesta k souboru"/>)");
  EXPECT_EQ(Run(R"(<load-files/>)"), R"(<load-files type="error" descr="Nerozpoznana cesta k souboru"/>)");
}

TEST_F(LoadFilesActionTest, StoredFilesNeedTheirAuthorisation) {
  const std::string stored = "000000001/000000002/000000003.txt";
  // Replies for stored files carry neither mask nor recurse, unlike folder listings.
  const std::string ok = R"(<load-files type="ok" file-type="txt" path="files/)" + stored +
                         R"("><file type="ok" file-type="txt" name="files/)" + stored + R"(" path="files/)" + stored +
                         R"(" filesize="6">stored</file></load-files>)";
  const std::string refused = R"(<load-files type="error" descr="Neopravneny pristup k souboru"/>)";
  // The plain user alone has a record, and it serves for a single successful read.
  files_.owners[stored] = test_support::kPlainUser;
  files_.readable_link = "type=t~key=1~arrayid=0~fieldid=3~roles=2";
  files_.readable_name = stored;
  struct Case {
    std::string element;
    int64_t user;
    std::string reply;
  };
  // Left without its end so that each case can add an auth attribute and close the element.
  const std::string element = R"(<load-files file-type="txt" path="files/)" + stored + "\"";
  // The order matters, since the cases share one record. Requests with missing or empty auth and
  // the other user's "_" leave it untouched, the owner's "_" uses it up, and the same request
  // again is refused. Any other auth value here goes through the link check, which does not look
  // at the user.
  const std::vector<Case> cases = {
      {element + "/>", test_support::kPlainUser, refused},
      {element + " auth=\"\"/>", test_support::kPlainUser, refused},
      {element + " auth=\"_\"/>", test_support::kLiveUser, refused},  // another's record
      {element + " auth=\"_\"/>", test_support::kPlainUser, ok},      // one's own, consumed
      {element + " auth=\"_\"/>", test_support::kPlainUser, refused},
      {element + " auth=\"type=t~key=1~arrayid=0~fieldid=3~roles=2\"/>", test_support::kLiveUser, ok},
      {element + " auth=\"type=t~key=2~arrayid=0~fieldid=3~roles=2\"/>", test_support::kLiveUser, refused},
      // The mask joins the path; it is not echoed.
      {R"(<load-files file-type="txt" path="files/000000001/000000002" mask="000000003.txt" auth="type=t~key=1~arrayid=0~fieldid=3~roles=2"/>)",
       test_support::kLiveUser,
       R"(<load-files type="ok" file-type="txt" path="files/000000001/000000002"><file type="ok" file-type="txt" name="files/000000001/000000002" path="files/000000001/000000002" filesize="6">stored</file></load-files>)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.element, c.user), c.reply) << c.element;

  // Only names of the stores' layout are looked up.
  files_.readable_name = "../../secret.txt";
  files_.lookups.clear();
  EXPECT_EQ(Run(R"(<load-files path="files/../../secret.txt" auth="type=t~key=1~arrayid=0~fieldid=3~roles=2"/>)"),
            R"(<load-files type="error" descr="Soubor se nepodarilo najit"/>)");
  EXPECT_TRUE(files_.lookups.empty());
  // Restored so that the following requests pass authorisation and get as far as the lookup
  // outcome.
  files_.readable_name = stored;
  files_.lookup = StoredFileLookup::kMissing;
  EXPECT_EQ(Run(element + " auth=\"type=t~key=1~arrayid=0~fieldid=3~roles=2\"/>"),
            R"(<load-files type="error" descr="Soubor se nepodarilo najit"/>)");
  // A lookup that fails has its own text; a missing file shares its text with a malformed name.
  files_.lookup = StoredFileLookup::kFailed;
  EXPECT_EQ(Run(element + " auth=\"type=t~key=1~arrayid=0~fieldid=3~roles=2\"/>"),
            R"(<load-files type="error" descr="Pri ziskavani souboru doslo k chybe"/>)");
}

TEST_F(LoadFilesActionTest, ReadsTheMatchingEntriesOfArchives) {
  // Stops here if the fixture archives cannot be found, since the copies below depend on them.
  ASSERT_FALSE(test_support::ZipFixtureFolder().empty());
  std::filesystem::create_directories(root_ + "/zips");
  for (const char* name : {"plain.zip", "bomb.zip", "understated.zip", "bad_crc.zip"}) {
    // Archives are read from beneath the load folder, so the fixtures are copied there first.
    std::filesystem::copy_file(test_support::ZipFixtureFolder() + "/" + name, root_ + "/zips/" + name, CopyOptions());
  }
  // Ends inside the inzip-mask value; each expected reply supplies the closing quote and whatever
  // attributes follow.
  const std::string frame =
      R"(<load-files type="ok" file-type="txt" mask="plain.zip" recurse="false" path="zips" inzip-mask="*.txt)";
  const auto entry = [](const std::string& zip_name, const std::string& size, const std::string& text) {
    return R"(<file type="ok" file-type="txt" name="plain.zip" zip-name=")" + zip_name + R"(" path="zips" filesize=")" +
           size + "\">" + text + "</file>";
  };
  struct Case {
    std::string attributes;
    std::string reply;
  };
  // Without a folder only top-level entries match, and an empty one still yields an element of
  // size 0. The folder " dir " is echoed trimmed and matches Dir without regard to case; recursion
  // adds Dir/Sub/d.txt. The accented name is split into two literals because the letter a after
  // \x8D would be read as another hex digit.
  const std::vector<Case> cases = {
      {R"(inzip-mask="*.txt")", frame + R"(" inzip-recurse="false">)" + entry("a.txt", "5", "alpha") +
                                    entry("empty.txt", "0", "") +
                                    entry("\xC4\x8D"
                                          "aj.txt",
                                          "4",
                                          "\xC4\x8D"
                                          "aj") +
                                    "</load-files>"},
      // A folder of the archive: only its own entries, both separators alike.
      {R"(inzip-mask="*.txt" inzip-path=" dir ")", frame + R"(" inzip-path="dir" inzip-recurse="false">)" +
                                                       entry("Dir/B.TXT", "5", "bravo") +
                                                       entry("Dir\\c.txt", "7", "charlie") + "</load-files>"},
      {R"(inzip-mask="*.txt" inzip-path="Dir/" inzip-recurse="true")",
       frame + R"(" inzip-path="Dir/" inzip-recurse="true">)" + entry("Dir/B.TXT", "5", "bravo") +
           entry("Dir\\c.txt", "7", "charlie") + entry("Dir/Sub/d.txt", "5", "delta") + "</load-files>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(R"(<load-files path="zips" mask="plain.zip" file-type="txt" codepage="utf8" )" + c.attributes + "/>"),
              c.reply)
        << c.attributes;
  }

  // The peak memory of the whole process never falls, so the difference shows how far these
  // archives pushed it up.
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const std::string bombs =
      Run(R"(<load-files path="zips" mask="bomb.zip|understated.zip|bad_crc.zip" inzip-mask="*"/>)");
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  // Linux reports this figure in KiB, so the bound is 150 MiB. Unpacking an oversized entry whole
  // before checking its size could exceed it.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 150 * 1024) << "KiB";
  // Errors are reported per entry within the reply. Exceeding the size limit has its own text,
  // while a wrong declared size and a wrong checksum are both reported as damage.
  for (
      const std::string& expected :
      {std::string(
           R"(<file type="error" detail="Obsah zipoveho archivu prekracuje povolenou velikost" name="bomb.zip" path="zips" zip-name="zeros.bin"/>)"),
       std::string(
           R"(<file type="error" detail="Obsah zipoveho archivu je poskozen" name="understated.zip" path="zips" zip-name="one.txt"/>)"),
       std::string(
           R"(<file type="error" detail="Obsah zipoveho archivu je poskozen" name="bad_crc.zip" path="zips" zip-name="one.txt"/>)")}) {
    // Searching for each element leaves the order and the rest of the reply open.
    EXPECT_NE(bombs.find(expected), std::string::npos) << bombs;
  }
}

}  // namespace
}  // namespace vantorel

namespace vantorel {
namespace {

TEST(LoadFilesRequestTest, ReadsTheAttributesAsGiven) {
  struct Case {
    const char* element;
    LoadFileType type;
    int32_t code_page;
    // Tells that the attribute was present, not that it was understood: "latin" falls back to 1250
    // but still counts as given.
    bool code_page_given;
    char16_t separator;
    char16_t quote;
    // Eight bits wide, so header="257" is expected to come out as 1.
    uint8_t header;
    bool recurse;
  };
  // Values are case-sensitive: "CSV" falls back to hex and "TRUE" does not switch recursion on. A
  // separator keeps its first character, so ",x" gives a comma, and for txt both separator and
  // header are ignored. utf16 maps to -1 and acp to 0, and inzip-recurse sets the same flag as
  // recurse.
  const std::vector<Case> cases = {
      {"<load-files/>", LoadFileType::kHex, 1250, false, u';', 0, 0, false},
      {R"(<load-files file-type="CSV" codepage="utf8"/>)", LoadFileType::kHex, 65001, true, u';', 0, 0, false},
      {R"(<load-files file-type="csv" codepage="utf16" separator=",x" delimiter="'" header="257"/>)",
       LoadFileType::kCsv, -1, true, u',', u'\'', 1, false},
      {R"(<load-files file-type="txt" codepage="acp" separator="," header="3"/>)", LoadFileType::kText, 0, true, u';',
       0, 0, false},
      {R"(<load-files file-type="xml" codepage="1252" recurse="true"/>)", LoadFileType::kXml, 1252, true, u';', 0, 0,
       true},
      {R"(<load-files file-type="base64" codepage="latin" inzip-recurse="true"/>)", LoadFileType::kBase64, 1250, true,
       u';', 0, 0, true},
      {R"(<load-files file-type="json" recurse="TRUE"/>)", LoadFileType::kJson, 1250, false, u';', 0, 0, false},
  };
  for (const Case& c : cases) {
    QDomDocument document;
    ASSERT_TRUE(document.setContent(QString::fromUtf8(c.element))) << c.element;
    // The second argument is the default code page, which shows up in the cases that give none or
    // an unknown one.
    const LoadFilesRequest request = ReadLoadFilesRequest(document.documentElement(), 1250);
    EXPECT_EQ(request.type, c.type) << c.element;
    EXPECT_EQ(request.code_page, c.code_page) << c.element;
    EXPECT_EQ(request.code_page_given, c.code_page_given) << c.element;
    EXPECT_EQ(request.separator, c.separator) << c.element;
    EXPECT_EQ(request.quote, c.quote) << c.element;
    EXPECT_EQ(request.header, c.header) << c.element;
    EXPECT_EQ(request.recurse, c.recurse) << c.element;
  }
}

}  // namespace
}  // namespace vantorel

// get-versions and update-files through the dispatcher: the reply bytes,
// the rights, and the trees update-files moves or refuses to move.
#include "actions/server_info/server_info_actions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDomDocument>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "actions/server_info/component_versions.h"
#include "foundation/text/utf.h"
#include "read_file.h"
#include "server_core/process/process_init.h"
#include "server_core/process/server_info.h"
#include "support/action_fixture.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using test_support::ActionCaller;
using test_support::kAdminUser;
using test_support::kPlainUser;
using test_support::TemporaryDirectory;

// No varnik/fus.xcf is written, so the reply must go from intranet straight to application. The
// special characters in the settings and in one version check the escaping of each attribute.
TEST(GetVersionsAction, WritesTheServerInformationHistoryDadAndComponentVersions) {
  test_support::RecordingActionHost host;
  const TemporaryDirectory root;
  fs::create_directories(root / "varnik/xslt");
  (void)root.Write("fus.xcf", "<c><x name=\"intranet\" version=\"1.0\"/></c>");
  (void)root.Write("varnik/xslt/fus.xcf", "<c><x name='application' version='a&lt;b'/></c>");
  ServerSettings& settings = host.definitions().settings();
  settings.webroot = NSquemot::ToUtf16(root.path() + "/");
  settings.folderversion = u"7 \"<&>";
  settings.authuri = "https://login.example/?a=1&b=2";
  host.definitions().context().set_dad_version(u"24-01-02");
  // The clock never moves, so the versions can't grow old during the test, and only refresh="true"
  // brings a second read.
  int64_t now = 10;
  ComponentVersionCache versions([&now] { return now; });
  ASSERT_TRUE(RegisterServerInfoActions(host.registry, versions));
  const std::unique_ptr<UserTable> users = test_support::ActionUsers();

  // The head is written by the same function the action's reply is compared with. It ends inside
  // the value of its last attribute, which is why the text added below begins with a closing
  // quote.
  NSquemot::Buffer head;
  (void)WriteServerInfo(head, "get-versions", false, settings, BuildNumber());
  std::string expected;
  head.MoveToStdString(expected);
  expected += "\" history=\"7 &quot;&lt;&amp;&gt;\" dad=\"24-01-02\" intranet=\"1.0\" application=\"a&amp;lt;b\"/>";
  ASSERT_NE(expected.find("auth-uri=\"https://login.example/?a=1&amp;b=2"), std::string::npos);

  // The user without admin rights gets the full reply, so get-versions asks for no special right.
  ActionCaller plain(host, users->FindByKey(kPlainUser));
  const std::string reply = plain.Run("<r><get-versions/></r>");
  EXPECT_EQ(reply, expected);
  EXPECT_TRUE(plain.result());
  QDomDocument document;
  EXPECT_TRUE(document.setContent(QString::fromStdString(reply)));
  // Parsing turns the escapes back, so the attribute must equal the setting as it was given.
  EXPECT_EQ(document.documentElement().attribute("history"), "7 \"<&>");

  // A changed file shows only once it is read again.
  (void)root.Write("fus.xcf", "<c><x name=\"intranet\" version=\"2.0\"/></c>");
  EXPECT_EQ(plain.Run("<r><get-versions/></r>"), expected);
  const std::string refreshed = plain.Run("<r><get-versions refresh=\"true\"/></r>");
  EXPECT_NE(refreshed.find(" intranet=\"2.0\" "), std::string::npos) << refreshed;
  // The first request and the refresh read the files; the request between them was served from the
  // kept set.
  EXPECT_EQ(versions.reads(), 2U);
}

// The update folder, the definition and web folders, a folder outside the
// update folder, and a link from inside the update folder to it.
class UpdateFilesAction : public ::testing::Test {
 protected:
  // The web root ends with a slash and the definition folder does not, so both spellings of a
  // target are used. The link has to exist before the tests, as one case names it as the source.
  void SetUp() override {
    for (const char* folder : {"update", "dad", "web", "outside/tree"}) fs::create_directories(root_ / folder);
    (void)root_.Write("outside/tree/keep.txt", "keep");
    fs::create_directory_symlink(root_ / "outside/tree", root_ / "update/link");
    ServerSettings& settings = host_.definitions().settings();
    settings.update_dir = Wide(root_ / "update");
    settings.daddir = Wide(root_ / "dad");
    settings.webroot = Wide(root_ / "web/");
    ASSERT_TRUE(RegisterServerInfoActions(host_.registry, versions_));
  }

  // The settings hold their paths as UTF-16, while the test paths are narrow strings.
  static std::u16string Wide(const std::string& text) { return NSquemot::ToUtf16(text); }

  // A tree of two files and a subfolder below the update folder.
  std::string Upload(const std::string& name) {
    // Safe to call again for the same name: existing folders are kept and the two files are
    // written anew.
    fs::create_directories(root_ / ("update/" + name + "/sub"));
    (void)root_.Write("update/" + name + "/" + name + ".txt", name);
    (void)root_.Write("update/" + name + "/sub/inner.txt", "inner " + name);
    return root_ / ("update/" + name);
  }

  // The attributes go into the request's XML as they are, so they need a leading space, and a
  // caller must escape special characters itself.
  std::string Run(int64_t user, const std::string& attributes, bool* result = nullptr) {
    ActionCaller caller(host_, users_->FindByKey(user));
    std::string reply = caller.Run(QString::fromStdString("<r><update-files" + attributes + "/></r>"));
    if (result != nullptr) *result = caller.result();
    return reply;
  }

  // Builds the whole failure element. The code is written as 16 hexadecimal digits, so EACCES,
  // which is 13 on Linux, becomes 000000000000000d; the 17th byte of the array takes the closing
  // zero.
  static std::string Failure(const char* kind, const std::string& echoed, int code) {
    char digits[17];
    (void)snprintf(digits, sizeof digits, "%016x", code);
    return "<update-files " + echoed + " status=\"error\" detail=\"Presun " + kind + " souboru se nezdaril(" + digits +
           ")\"/>";
  }

  TemporaryDirectory root_;
  test_support::RecordingActionHost host_;
  ComponentVersionCache versions_;
  std::unique_ptr<UserTable> users_ = test_support::ActionUsers();
};

TEST_F(UpdateFilesAction, MovesUploadedTreesIntoTheDefinitionAndWebFolders) {
  bool result = false;
  // With neither folder given there is nothing to move, and that counts as success.
  EXPECT_EQ(Run(kAdminUser, "", &result), "<update-files status=\"ok\"/>");
  EXPECT_TRUE(result);
  // The right is checked before anything moves: the tree must still be there, and the refusal does
  // not repeat the dad-dir.
  EXPECT_EQ(Run(kPlainUser, " dad-dir=\"" + Upload("d") + "\"", &result),
            "<update-files status=\"error\" detail=\"Nemate patricna opravneni\"/>");
  EXPECT_TRUE(result) << "a refusal does not fail the request";
  EXPECT_TRUE(fs::exists(root_ / "update/d/d.txt"));

  const std::string dad = Upload("d");
  const std::string web = Upload("w&1");
  // The request needs &amp; in the XML, while the folder on disk is called w&1. The reply repeats
  // the value in its escaped form.
  EXPECT_EQ(Run(kAdminUser, " dad-dir=\"" + dad + "\" web-dir=\"" + root_ / "update/w&amp;1" + "\"", &result),
            "<update-files dad-dir=\"" + dad + "\" web-dir=\"" + root_ / "update/w&amp;1" + "\" status=\"ok\"/>");
  EXPECT_TRUE(result);
  // The contents of the tree move, not its top folder: update/d/d.txt becomes dad/d.txt, and sub
  // comes along with its file.
  EXPECT_EQ(test_support::ReadFile(root_ / "dad/d.txt"), "d");
  EXPECT_EQ(test_support::ReadFile(root_ / "dad/sub/inner.txt"), "inner d");
  EXPECT_EQ(test_support::ReadFile(root_ / "web/w&1.txt"), "w&1");
  EXPECT_EQ(test_support::ReadFile(root_ / "web/sub/inner.txt"), "inner w&1");
  // The uploaded folder itself stays behind, emptied.
  EXPECT_TRUE(fs::is_empty(dad));
  EXPECT_TRUE(fs::is_empty(web));

  // An empty dad-dir skips the definitions.
  const std::string second = Upload("w2");
  // The empty attribute is not repeated in the reply either.
  EXPECT_EQ(Run(kAdminUser, " dad-dir=\"\" web-dir=\"" + second + "\""),
            "<update-files web-dir=\"" + second + "\" status=\"ok\"/>");
  EXPECT_TRUE(fs::exists(root_ / "web/w2.txt"));
}

// Each refusal gives EACCES and repeats the folder as it was sent, not the path it leads to.
TEST_F(UpdateFilesAction, RefusesFoldersOutsideTheUpdateFolderAndTargetsInsideTheirSource) {
  const std::string outside = root_ / "outside/tree";
  // The second and third case start with the update folder's path but lead out of it, so comparing
  // the beginning of the text would not be enough. The last two name the update folder itself,
  // which is no valid source: only something below it may move.
  const struct {
    const char* name;
    std::string folder;
  } kCases[] = {
      {"a folder outside", outside},
      {"a way out through ..", root_ / "update/../outside/tree"},
      {"a link leading out", root_ / "update/link"},
      {"the update folder itself", root_ / "update"},
      {"the update folder through .", root_ / "update/."},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.name);
    bool result = false;
    EXPECT_EQ(Run(kAdminUser, " dad-dir=\"" + test.folder + "\"", &result),
              Failure("DAD", "dad-dir=\"" + test.folder + "\"", EACCES));
    EXPECT_TRUE(result) << "the request never fails";
    // The web folder is held to the same rule, with its own word in the message.
    EXPECT_EQ(Run(kAdminUser, " web-dir=\"" + test.folder + "\""),
              Failure("WEB", "web-dir=\"" + test.folder + "\"", EACCES));
    EXPECT_TRUE(fs::exists(root_ / "outside/tree/keep.txt"));
  }
  // Checked once after all cases: a single file moved by any of them would show here.
  EXPECT_TRUE(fs::is_empty(root_ / "dad"));

  // A target inside its source.
  const std::string source = Upload("d");
  // The target is now the source's own subfolder, so the tree would have to move into itself. The
  // setting is changed after registration and still counts, because the action reads it when the
  // request runs.
  host_.definitions().settings().daddir = Wide(root_ / "update/d/sub");
  EXPECT_EQ(Run(kAdminUser, " dad-dir=\"" + source + "\""), Failure("DAD", "dad-dir=\"" + source + "\"", EACCES));
  EXPECT_TRUE(fs::exists(root_ / "update/d/d.txt"));

  // Without the setting nothing moves.
  host_.definitions().settings().daddir = Wide(root_ / "dad");
  // The target is a valid one again, so the missing update folder is the only reason left for the
  // refusal.
  host_.definitions().settings().update_dir.reset();
  EXPECT_EQ(Run(kAdminUser, " dad-dir=\"" + source + "\""), Failure("DAD", "dad-dir=\"" + source + "\"", EACCES));
  EXPECT_TRUE(fs::exists(root_ / "update/d/d.txt"));
  EXPECT_TRUE(fs::is_empty(root_ / "dad"));
}

// The definitions are moved before the web folder, and an error in the second move does not undo
// the first.
TEST_F(UpdateFilesAction, AFailedMoveReportsItsErrorAndStopsTheRequestsMoves) {
  // The definitions move; the web folder's name is taken by a file.
  const std::string dad = Upload("d");
  const std::string web = Upload("w");
  (void)root_.Write("web/sub", "a file where the tree has a folder");
  // The reply has both attributes in one element. substr(14) cuts the leading "<update-files " off
  // the failure text, 14 characters with the space, so that the dad-dir can stand before it.
  EXPECT_EQ(Run(kAdminUser, " dad-dir=\"" + dad + "\" web-dir=\"" + web + "\""),
            "<update-files dad-dir=\"" + dad + "\" " + Failure("WEB", "web-dir=\"" + web + "\"", ENOTDIR).substr(14));
  EXPECT_TRUE(fs::exists(root_ / "dad/d.txt"));

  // A failed flush of the target gives its own code, and the web folder is
  // not tried.
  class FailingFlushes final : public NSquemot::FileMoveCalls {
   public:
    // Only the flush fails; the other calls keep their real behaviour. errno must be set along
    // with the -1, because the code in the reply is taken from it.
    int Fsync(int /*fd*/) const override {
      errno = EIO;
      return -1;
    }
  };
  const FailingFlushes failing;
  // The file calls are handed over at registration, so the failing ones need a host of their own.
  // It works on the same folders as the fixture's host.
  test_support::RecordingActionHost host;
  host.definitions().settings().update_dir = Wide(root_ / "update");
  host.definitions().settings().daddir = Wide(root_ / "dad");
  host.definitions().settings().webroot = Wide(root_ / "web/");
  ASSERT_TRUE(RegisterServerInfoActions(host.registry, versions_, failing));
  const std::string again = Upload("d2");
  const std::string untried = Upload("w2");
  ActionCaller caller(host, users_->FindByKey(kAdminUser));
  // The reply names only the dad-dir: the request ends at the first error and never gets to the
  // web folder.
  EXPECT_EQ(caller.Run(
                QString::fromStdString("<r><update-files dad-dir=\"" + again + "\" web-dir=\"" + untried + "\"/></r>")),
            Failure("DAD", "dad-dir=\"" + again + "\"", EIO));
  EXPECT_TRUE(caller.result());
  // The second tree is untouched in the update folder, which shows that its move was not begun.
  EXPECT_TRUE(fs::exists(root_ / "update/w2/w2.txt"));
}

}  // namespace
}  // namespace vantorel

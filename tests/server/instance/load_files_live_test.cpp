// load-files requests through the dispatcher of an instance brought up with
// the canonical definitions and its real file stores: a stored file handed
// out by a document link or by the caller's own file record, and folders
// below the load root, each refusal logged to the instance log.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "canonical_tables.h"
#include "filestores/store_manager.h"
#include "foundation/text/utf.h"
#include "instance_preparation_live.h"
#include "server/instance/instance_store_upgrade_host.h"

namespace vantorel {
namespace {

// RefusalsOf counts only log lines with this id, so other messages that mention the same path do
// not disturb the count.
constexpr uint32_t kMsgFilePathRefused = 1002014;

// Gives two upper-case digits per byte, the form in which the test looks for file content in a
// reply: "0123" becomes "30313233".
std::string HexOf(std::string_view bytes) {
  std::string hex;
  for (const char byte : bytes) {
    char digits[3];
    // Without the cast a byte from 0x80 up could be passed as a negative int: 0xE9 would print as
    // FFFFFFE9, and the buffer, with room for two digits and the terminator, would keep "FF".
    std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(byte));
    hex += digits;
  }
  return hex;
}

// Missing parent folders are made first, as a stream does not create them. The stream is a
// temporary, closed at the end of its statement, so the content is written out when the function
// returns.
void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// How many refusals of `path` the instance log holds.
long RefusalsOf(const test_support::CapturedLog& log, const std::string& path) {
  long count = 0;
  for (const test_support::LoggedLine& line : log.lines()) {
    // The match is on the end of the text with the " Path: " label included, so a short path such
    // as "sub" does not match a longer one that merely ends in it.
    if (line.id == kMsgFilePathRefused && line.text.ends_with(" Path: " + path)) ++count;
  }
  return count;
}

// Files are put on disk and registered with SQL, then every row sends one request and checks the
// result, the reply and the number of refusals logged. The database, the records and the log are
// shared by all rows, so their order matters where a request changes a record.
TEST_F(InstancePreparationLive, LoadFilesHandsOutOnlyWhatTheCallerMayRead) {
  const test_support::TemporaryDirectory folders;
  const std::string load_root = folders.path() + "/load/";
  WriteFile(load_root + "sub/a.txt", "0123");
  // This file lies beside the load folder, exactly where load/sub/../../secret.txt leads. As it
  // exists, the refusal of the climbing rows cannot come from a missing file.
  WriteFile(folders.path() + "/secret.txt", "9999");
  std::filesystem::create_directories(folders.path() + "/store");
  // The configuration and the store manager's maker are set before Start, because the instance is
  // already up when the body below runs.
  more_config_ = "filesroot = " + folders.path() + "/store/\nloadfiledir = " + load_root + "\n";
  store_manager_ = [](ServerInstance& instance) -> std::unique_ptr<StoreManager> {
    return MakeInstanceStoreManager(instance);
  };
  test_support::InstanceWorld world{{"Alpha"}};
  // A failed ASSERT inside the body leaves only the lambda. The flag is set on its last line, so
  // the check after Start notices a body that ended early or was not run.
  bool ran = false;
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    AppContext& context = *instance.app_context();
    auto* stores = dynamic_cast<NumberedStoreManager*>(instance.store_manager());
    ASSERT_NE(stores, nullptr);
    const std::shared_ptr<NumberedFileStore> store = stores->GetStore(0);
    ASSERT_NE(store, nullptr);
    const std::string store_root = NSquemot::ToUtf8(store->root());
    const std::unique_ptr<Database> main = Owner(kMain);
    // An ASSERT in here returns from this helper alone: a failed statement is recorded as a
    // failure, but the body goes on with its next step.
    const auto execute = [&main](const std::u16string& sql) {
      ASSERT_TRUE(main->ExecDirect(nullptr, sql.c_str())) << NSquemot::ToUtf8(sql);
      ASSERT_TRUE(main->ResetStatement(nullptr, false));
    };
    // The four files differ in content as well as name, so a reply carrying the wrong file would
    // not contain the expected digits.
    const std::string linked = "000000001/000000001/000000001.txt";
    const std::string unlinked = "000000001/000000001/000000002.txt";
    const std::string own = "000000001/000000001/000000003.txt";
    const std::string others = "000000001/000000001/000000004.txt";
    for (const auto& [name, content] :
         {std::pair{linked, "1111"}, std::pair{unlinked, "2222"}, std::pair{own, "3333"}, std::pair{others, "4444"}}) {
      std::string path = store_root;
      path.append("/").append(name);
      // Each file gets both its bytes in the store and a tblfilestat row, whose size of 4 is the
      // length of the content.
      WriteFile(path, content);
      execute(u"INSERT INTO tblfilestat (name, size, crc, first, last, hits, sid, vod) VALUES ('" +
              NSquemot::ToUtf16(name) + u"', 4, 1, LOCALTIMESTAMP, LOCALTIMESTAMP, 0, 0, 0)");
    }
    // A shared bookmark whose file field references the linked file, as a
    // saved document holds it: with the stores' URL prefix.
    const std::u16string bookmark = test_support::DefinitionRowInsert(
        context, u"rt_xishd", {{u"pdk", u"1"}, {u"bkmprp_rfrn", u"'files/" + NSquemot::ToUtf16(linked) + u"'"}});
    ASSERT_FALSE(bookmark.empty());
    execute(bookmark);
    // The second argument is the owner's key: 0 for the record that the requests below find as
    // their own, 8 for the other user's.
    ASSERT_TRUE(instance.AddFileRecord(NSquemot::ToUtf16(own), 0, std::nullopt, &world.log, nullptr, true))
        << Lines(world.log.captured);
    // Another user, who owns the other record.
    const std::u16string other_user =
        test_support::DefinitionRowInsert(context, u"rt_users", {{u"pdk", u"8"}, {u"__uid__", u"'other'"}});
    ASSERT_FALSE(other_user.empty());
    execute(other_user);
    ASSERT_TRUE(instance.AddFileRecord(NSquemot::ToUtf16(others), 8, std::nullopt, &world.log, nullptr, true))
        << Lines(world.log.captured);
    const auto records = [&](const std::string& name) {
      return QueryInt(*main, u"SELECT count(*)::integer FROM tblfiles WHERE name = '" + NSquemot::ToUtf16(name) + u"'");
    };

    // The link points at the bookmark row inserted above with key 1. Rows append "~roles=1" to it
    // or leave the roles out.
    const std::string link = "type=x_item_shared~key=1~arrayid=600~fieldid=628";
    const std::string refused_auth = "<load-files type=\"error\" descr=\"Neopravneny pristup k souboru\"/>";
    const std::string refused_path = "<load-files type=\"error\" descr=\"Nepovolena cesta k souboru\"/>";
    // A path goes into the request exactly as written and is also what the log is searched for,
    // backslashes included. The row for one's own record can succeed only once, as loading uses
    // the record up.
    const struct {
      const char* what;
      uint16_t role;
      std::string path;
      std::string more;   // further attributes
      std::string reply;  // the whole reply when refused, else a part of it
      bool refused;
    } kCases[] = {
        {"a link whose role reads the field", 1, "files/" + linked, "auth=\"" + link + "~roles=1\"", HexOf("1111"),
         false},
        {"a link without roles: the caller's own role", 1, "files/" + linked, "auth=\"" + link + "\"", HexOf("1111"),
         false},
        {"the linked field holds another file", 1, "files/" + unlinked, "auth=\"" + link + "~roles=1\"", refused_auth,
         true},
        {"a role that may not see the field", 2, "files/" + linked, "auth=\"" + link + "~roles=1\"", refused_auth,
         true},
        {"a link to a row that does not exist", 1, "files/" + linked,
         "auth=\"type=x_item_shared~key=2~arrayid=600~fieldid=628~roles=1\"", refused_auth, true},
        {"no auth at all", 1, "files/" + linked, "", refused_auth, true},
        {"one's own file record", 1, "files/" + own, "auth=\"_\"", HexOf("3333"), false},
        {"another user's file record", 1, "files/" + others, "auth=\"_\"", refused_auth, true},
        {"a folder below the load root", 1, "sub", "mask=\"*.txt\"", HexOf("0123"), false},
        {"climbing above the load root with slashes", 1, "sub/../../secret.txt", "", refused_path, true},
        {"climbing above the load root with backslashes", 1, "sub\\..\\..\\secret.txt", "", refused_path, true},
    };
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.what);
      // The count is taken before each request because the linked file's path is refused in three
      // rows and the log keeps the earlier lines.
      const long refusals = RefusalsOf(world.log.captured, c.path);
      std::string reply;
      const bool result =
          RunDocumentRequest(context, c.role, false, "<load-files path=\"" + c.path + "\" " + c.more + "/>", reply);
      if (c.refused) {
        EXPECT_FALSE(result);
        // A refusal is compared whole, so a reply that held any file content beside the error
        // would fail; an accepted reply is only searched for the content.
        EXPECT_EQ(reply, c.reply);
      } else {
        EXPECT_TRUE(result) << reply;
        EXPECT_TRUE(reply.starts_with("<load-files type=\"ok\" ")) << reply;
        EXPECT_NE(reply.find(c.reply), std::string::npos) << reply;
        EXPECT_TRUE(reply.ends_with("</load-files>")) << reply;
      }
      // A refused request must add exactly one line for its path, and an accepted one none.
      EXPECT_EQ(RefusalsOf(world.log.captured, c.path), refusals + (c.refused ? 1 : 0)) << Lines(world.log.captured);
    }
    // Loading one's own record consumes it; another's stays.
    EXPECT_EQ(records(own), 0);
    EXPECT_EQ(records(others), 1);
    ran = true;
  })) << Lines(world.log.captured);
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace vantorel

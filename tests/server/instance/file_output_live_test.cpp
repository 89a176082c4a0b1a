// save-file and update-dad through the dispatcher of an instance brought up
// with the canonical definitions and its real file stores: a file saved
// beneath savefiledir, one attached to the store with both records, and the
// definition update's request bits, countdown and pause.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "filestores/store_manager.h"
#include "foundation/text/utf.h"
#include "instance_preparation_live.h"
#include "server/instance/instance_state.h"
#include "server/instance/instance_store_upgrade_host.h"

namespace vantorel {
namespace {

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST_F(InstancePreparationLive, FileOutputActionsReachTheInstance) {
  const test_support::TemporaryDirectory folders;
  for (const char* folder : {"store", "save", "uploads"})
    std::filesystem::create_directories(folders.path() + "/" + folder);
  more_config_ = "filesroot = " + folders.path() + "/store/\nsavefiledir = " + folders.path() +
                 "/save/\nextfilesroot = " + folders.path() + "/uploads/\ncodepage = 1250\ndad_update_time = 45\n";
  store_manager_ = [](ServerInstance& instance) -> std::unique_ptr<StoreManager> {
    return MakeInstanceStoreManager(instance);
  };
  test_support::InstanceWorld world{{"Alpha"}};
  bool ran = false;
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    AppContext& context = *instance.app_context();
    std::string reply;
    // The codepage setting is the default of the written text.
    ASSERT_TRUE(
        RunDocumentRequest(context, 1, false, "<save-file path=\"d\" name=\"a.txt\">&#x10D;</save-file>", reply))
        << reply;
    EXPECT_EQ(reply, R"(<save-file type="ok" name="a.txt" path="d" orig-name="a.txt"></save-file>)");
    EXPECT_EQ(ReadWhole(folders.path() + "/save/d/a.txt"), "\xE8");

    ASSERT_TRUE(RunDocumentRequest(context, 1, false, "<save-file name=\"b.txt\" attach=\"true\">b</save-file>", reply))
        << reply;
    const std::size_t at = reply.find("path=\"files/");
    ASSERT_NE(at, std::string::npos) << reply;
    const std::string stored = reply.substr(at + 12, reply.find('"', at + 12) - at - 12);
    auto* stores = dynamic_cast<NumberedStoreManager*>(instance.store_manager());
    ASSERT_NE(stores, nullptr);
    EXPECT_EQ(ReadWhole(NSquemot::ToUtf8(stores->GetStore(0)->root()) + "/" + stored), "b");
    const std::unique_ptr<Database> main = Owner(kMain);
    for (const char16_t* table : {u"tblfiles", u"tblfilestat"}) {
      EXPECT_EQ(QueryInt(*main, std::u16string(u"SELECT count(*)::integer FROM ") + table + u" WHERE name = '" +
                                    NSquemot::ToUtf16(stored) + u"'"),
                1);
    }

    // update-dad needs the right; an administrator's sets the bits and the
    // countdown from the setting.
    EXPECT_FALSE(RunDocumentRequest(context, 1, false, "<update-dad/>", reply));
    EXPECT_EQ(instance.definition_update().bits.load(), 0);
    const int64_t before = std::time(nullptr);
    ASSERT_TRUE(RunDocumentRequest(context, 1, true, "<update-dad/>", reply)) << reply;
    EXPECT_EQ(reply, R"(<update-dad type="ok"/>)");
    DefinitionUpdateState& update = instance.definition_update();
    EXPECT_EQ(update.bits.load(), kUpdateRequestRestart | kUpdateRequestDefinitions | kUpdatePausedForUpdate);
    EXPECT_EQ(update.countdown_total.load(), 45);
    EXPECT_EQ(update.countdown_remaining.load(), 45);
    EXPECT_GE(update.countdown_start.load(), before);
    ran = true;
  })) << Lines(world.log.captured);
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace vantorel

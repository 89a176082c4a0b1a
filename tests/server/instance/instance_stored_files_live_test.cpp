// The instance's file stores as its web site reaches them, on the real store
// manager and the store procedures the generators install on the private
// PostgreSQL cluster: the stored file a request names, the names that never
// reach the database or a path, the record of a changed file, and the
// store roots the site's own files must stay out of.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "filestores/store_manager.h"
#include "foundation/text/utf.h"
#include "instance_fakes.h"
#include "server/instance/instance_site_host.h"
#include "server/instance/server_instance.h"
#include "system_procedure_live_fixture.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

constexpr uint32_t kMsgNameWithoutLayout = 1000909;

class StoredFilesLive : public test_support::LiveSystemProcedures {
 protected:
  void SetUp() override {
    LiveSystemProcedures::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Build();
    if (HasFatalFailure()) return;
    world_.WriteConfig("Alpha",
                       "con_log = false\nevent_log = false\nfile_log = false\ndsn = " + NSquemot::ToUtf8(dsn_) +
                           "\ndbase = " + NSquemot::ToUtf8(name_) + "\ndb_userid = " + NSquemot::ToUtf8(user_) +
                           "\ndb_password = " + NSquemot::ToUtf8(password_) + "\n");
  }

  std::string StoreRoot(int64_t id) const { return folders_.path() + "/s" + std::to_string(id) + "/"; }
  void InsertStore(int64_t id) {
    std::filesystem::create_directories(StoreRoot(id));
    const std::u16string sid = NSquemot::ToUtf16(std::to_string(id));
    Run(db_, (u"INSERT INTO tblstores (sid, name, path, crdt, chdt, prior, reserve) VALUES (" + sid + u", 'S" + sid +
              u"', '" + NSquemot::ToUtf16(StoreRoot(id)) + u"', LOCALTIMESTAMP, LOCALTIMESTAMP, 0, 0)")
                 .c_str());
  }
  void InsertStoredName(const std::u16string& name, int64_t store, int64_t size, int64_t crc) {
    Run(db_, (u"INSERT INTO tblfilestat (name, size, crc, first, last, hits, sid, vod) VALUES ('" + name + u"', " +
              NSquemot::ToUtf16(std::to_string(size)) + u", " + NSquemot::ToUtf16(std::to_string(crc)) +
              u", LOCALTIMESTAMP, LOCALTIMESTAMP, 0, " + NSquemot::ToUtf16(std::to_string(store)) + u", 0)")
                 .c_str());
  }

  test_support::InstanceWorld world_{{"Alpha"}};
  test_support::TemporaryDirectory folders_;
};

TEST_F(StoredFilesLive, TheSiteReachesStoredFilesThroughTheirRecords) {
  InsertStore(0);
  InsertStore(3);
  InsertStoredName(u"000000000/000000000/000000001.pdf", 3, 12, 77);
  InsertStoredName(u"000000000/000000000/000000004/../../x", 3, 1, 1);
  InstanceEnvironment environment = world_.Environment();
  environment.seams.store_manager = [](ServerInstance& instance) {
    return std::make_unique<NumberedStoreManager>(std::u16string(), &instance.log());
  };
  InstanceOwner instance(ServerInstance::Create("vantorel_Alpha", std::move(environment)));
  ASSERT_NE(instance->store_manager(), nullptr);
  std::string path;
  ASSERT_TRUE(instance->store_manager()->LoadStores(db_, path, &log_)) << test_support::Joined(log_);
  // A store added after the load is not one the manager knows.
  InsertStore(9);
  InsertStoredName(u"000000000/000000000/000000002", 9, 5, 5);

  InstanceSiteHost host(*instance);
  StoredFiles* stores = host.Stores();
  ASSERT_NE(stores, nullptr);
  const struct {
    const char* what;
    std::u16string asked;
    bool found;
    std::string path;
  } cases[] = {
      {"a stored file", u"000000000/000000000/000000001.pdf", true, StoreRoot(3) + "000000000/000000000/000000001.pdf"},
      {"its stem with another extension: the record's name", u"000000000/000000000/000000001.txt", true,
       StoreRoot(3) + "000000000/000000000/000000001.pdf"},
      {"no record", u"000000000/000000000/000000003", false, ""},
      {"a store that is not loaded", u"000000000/000000000/000000002", false, ""},
      {"a record whose name climbs", u"000000000/000000000/000000004", false, ""},
      {"the placeholder", u"999999999/999999999/999999999", false, ""},
      {"a climbing request", u"../000000000/000000000/000000001.pdf", false, ""},
  };
  std::unique_ptr<Database> main;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StoredFileInfo info;
    bool found = !c.found;
    ASSERT_TRUE(stores->GetStoreFile(main, c.asked, info, found)) << test_support::Joined(world_.log.captured);
    EXPECT_EQ(found, c.found);
    if (c.found) {
      EXPECT_EQ(info.path, c.path);
      EXPECT_EQ(info.size, 12U);
      EXPECT_EQ(info.crc, 77U);
    }
  }
  ASSERT_NE(main, nullptr);  // the first look-up opened the connection
  EXPECT_EQ(world_.log.captured.Texts(kMsgNameWithoutLayout),
            std::vector<std::string>{"000000000/000000000/000000004/../../x"});

  ASSERT_TRUE(stores->UpdateStoreFile(main, u"000000000/000000000/000000001.pdf", 20, 99));
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*)::integer FROM tblfilestat WHERE size = 20 AND crc = 99 AND NOT opt"), 1);
  EXPECT_FALSE(stores->UpdateStoreFile(main, u"../x", 20, 99));

  EXPECT_TRUE(stores->IsInsideStore(NSquemot::ToUtf16(StoreRoot(0) + "000000000/a.txt")));
  EXPECT_TRUE(stores->IsInsideStore(NSquemot::ToUtf16(StoreRoot(3) + "000000000/000000000/000000001.pdf")));
  EXPECT_FALSE(stores->IsInsideStore(NSquemot::ToUtf16(StoreRoot(9) + "x.txt")));  // not loaded
  EXPECT_FALSE(stores->IsInsideStore(NSquemot::ToUtf16(folders_.path() + "/other.txt")));
}

}  // namespace
}  // namespace vantorel

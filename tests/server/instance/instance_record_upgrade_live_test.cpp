// The record upgrade through the instance's store start-up on the private
// PostgreSQL cluster: a rest pass that fails is reported with its step, and
// the next start-up finishes the upgrade.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "database/routines/routine_buffers.h"
#include "file_reference_model.h"
#include "filestores/store_manager.h"
#include "foundation/text/utf.h"
#include "instance_fakes.h"
#include "read_file.h"
#include "server/instance/instance_store_upgrade_host.h"
#include "server/instance/server_instance.h"
#include "system_procedure_live_fixture.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

// Builds a main and an archive database whose 50 order rows refer to the same 50 files, then
// starts an instance on them twice, first with failing reads and then with normal ones. Each start
// goes through a configuration naming the fixture's databases and folder, and a seam hands the
// read calls to the store manager. The databases and the folder carry the state from one start to
// the next, so the order of the two starts matters.
constexpr uint32_t kMsgUpgradeStepFailed = 1000017;

// Reads that fail from the n-th on.
class StartUpFailingReads final : public RecordUpgradeCalls {
 public:
  explicit StartUpFailingReads(int fail_from) : fail_from_(fail_from) {}
  ssize_t Read(int fd, void* data, std::size_t size, off_t offset) const override {
    // fetch_add returns the count before this call, so adding 1 gives this read's number from one.
    // With 45, reads 1 to 44 pass through and read 45 and later ones fail. The atomic keeps the
    // count exact if several threads read.
    if (reads_.fetch_add(1) + 1 >= fail_from_) {
      errno = EIO;
      return -1;
    }
    return RecordUpgradeCalls::Read(fd, data, size, offset);
  }

 private:
  const int fail_from_;
  mutable std::atomic<int> reads_{0};
};

class RecordUpgradeStartUpLive : public test_support::LiveSystemProcedures {
 protected:
  void SetUp() override {
    LiveSystemProcedures::SetUp();
    // A skip or fatal assertion in the base set-up leaves only that function, so it has to be
    // checked here before the databases are used.
    if (IsSkipped() || HasFatalFailure()) return;
    // The users table and a document type whose root holds a file field.
    OpenArchive();
    if (HasFatalFailure()) return;
    Run(db_, (u"CREATE TABLE rt_users (" + test_support::UsersColumns(u"pdk", false) + u")").c_str());
    Run(archive_, (u"CREATE TABLE rt_users (" + test_support::UsersColumns(u"__histid__", false) + u")").c_str());
    for (Database* database : {&db_, &archive_}) {
      Run(*database,
          u"CREATE TABLE rt_orders (pdk bigint PRIMARY KEY, scan varchar(260), photo varchar(260), scan_size bigint)");
      Run(*database,
          u"CREATE TABLE rt_orders_xc_add (psk bigint PRIMARY KEY, ref varchar(260), typ varchar(16), "
          u"size numeric(18))");
      Run(*database,
          u"CREATE TABLE rt_xishd (psk bigint PRIMARY KEY, bkmprp_rfrn varchar(512), bkmprp_type varchar(16))");
      Run(*database, u"CREATE TABLE rt_notes (pdk bigint PRIMARY KEY)");
      Run(*database, u"CREATE TABLE rt_notes_xc_add (psk bigint PRIMARY KEY, ref varchar(260), typ varchar(16))");
    }
    model_ = std::make_unique<test_support::SystemProcedureModel>(test_support::UsersShape::kDocuments, false);
    test_support::AddFileTypes(model_->test());
    ASSERT_TRUE(Pass()) << test_support::Joined(log_);
    // The trailing slash matters: file names are appended directly, and the test cuts this prefix
    // off by its length.
    files_ = folders_.path() + "/files/";
    std::filesystem::create_directories(files_);
  }

  // One start of the instance, taken down again; answers its log's 1000017
  // lines.
  std::vector<std::string> Start(const RecordUpgradeCalls* calls) {
    // A new world for each start keeps its captured log separate from earlier starts.
    test_support::InstanceWorld world(std::vector<std::string>{"Alpha"});
    world.WriteConfig(
        "Alpha", "con_log = false\nevent_log = false\nfile_log = false\ndsn = " + NSquemot::ToUtf8(dsn_) +
                     "\ndbase = " + NSquemot::ToUtf8(name_) + "\narchivedbase = " + NSquemot::ToUtf8(archive_name_) +
                     "\ndb_userid = " + NSquemot::ToUtf8(user_) + "\ndb_password = " + NSquemot::ToUtf8(password_) +
                     "\ndaddir = " VANTOREL_SOURCE_DIR
                     "/data/definitions/\ndbcheck = false\nhelper_thread_count = 2\nfilesroot = " +
                     files_ + "\n");
    InstanceEnvironment environment = world.Environment();
    // A null pointer leaves the manager's own calls in place. Otherwise the object must outlive
    // the start.
    environment.seams.store_manager = [calls](ServerInstance& instance) {
      std::unique_ptr<NumberedStoreManager> manager = MakeInstanceStoreManager(instance);
      if (calls != nullptr) manager->set_upgrade_calls(*calls);
      return manager;
    };
    { InstanceOwner instance(ServerInstance::Create("vantorel_Alpha", std::move(environment))); }
    // The block above has already destroyed the owner, so messages from taking the instance down
    // count too.
    return world.log.captured.Texts(kMsgUpgradeStepFailed);
  }

  test_support::TemporaryDirectory folders_;
  std::string files_;
};

TEST_F(RecordUpgradeStartUpLive, AFailedRestPassIsReportedAndTheNextStartUpFinishesIt) {
  std::map<std::string, std::string> contents;  // by original reference
  for (int i = 1; i <= 50; ++i) {
    const std::string name = "scans/order" + std::to_string(i) + ".tif";
    contents["files/" + name] = "scan " + std::to_string(i);
    const std::filesystem::path path = files_ + name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << contents["files/" + name];
    // Both databases get the same reference, so 100 rows share 50 files.
    for (Database* database : {&db_, &archive_}) {
      Run(*database, (u"INSERT INTO rt_orders (pdk, scan) VALUES (" + NSquemot::ToUtf16(std::to_string(i)) +
                      u", 'files/" + NSquemot::ToUtf16(name) + u"')")
                         .c_str());
    }
  }
  const StartUpFailingReads failing(45);
  // Comparing the whole list also rejects a second report or another step.
  EXPECT_EQ(Start(&failing), std::vector<std::string>{"updateRest"});
  EXPECT_EQ(Start(nullptr), std::vector<std::string>{});

  const auto references = [&](Database& database) {
    std::vector<std::string> names;
    EXPECT_TRUE(database.ExecDirect(nullptr, u"SELECT scan FROM rt_orders ORDER BY pdk"));
    RoutineTextBuffer cell(300);
    EXPECT_TRUE(cell.Bind(database, nullptr, 1));
    while (database.Fetch(nullptr)) names.push_back(NSquemot::ToUtf8(cell.Text().value_or(u"")));
    EXPECT_TRUE(database.ResetStatement(nullptr, false));
    return names;
  };
  const std::vector<std::string> main = references(db_);
  EXPECT_EQ(references(archive_), main);
  // Fatal, because the loop below indexes entries 0 to 49.
  ASSERT_EQ(main.size(), 50u);
  std::map<std::string, int> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(files_)) {
    // The key is the path below the files folder; directories are left out of the count.
    if (entry.is_regular_file()) files[entry.path().string().substr(files_.size())] = 0;
  }
  EXPECT_EQ(files.size(), 50u) << "every file is present once";
  for (int i = 1; i <= 50; ++i) {
    const std::string& now = main[static_cast<std::size_t>(i - 1)];
    SCOPED_TRACE(now);
    // Searching at position 0 only makes this a prefix test. Being fatal, it also guarantees the
    // length that the substr calls need.
    ASSERT_EQ(now.rfind("files/000000000/", 0), 0u);
    EXPECT_EQ(now.substr(now.size() - 4), ".tif");
    // Dropping the 6 characters of "files/" gives the path on disk. Row 7 must still lead to "scan
    // 7", so swapped files would show.
    EXPECT_EQ(test_support::ReadFile(files_ + now.substr(6)), "scan " + std::to_string(i));
  }
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*)::integer FROM tblfilestat"), 50);
}

}  // namespace
}  // namespace vantorel

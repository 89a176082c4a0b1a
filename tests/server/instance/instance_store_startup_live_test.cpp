// The store part of the start-up on the real store manager, against the
// system procedures the generators install on the private PostgreSQL
// cluster: the "Default" store made once, an unfinished upgrade run again,
// init_only, each step that fails, and what the check for stored names with
// extensions does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

constexpr uint32_t kMsgStoreStartUpLoaded = 1000011;
constexpr uint32_t kMsgCounterPathNotAFolder = 1000016;
constexpr uint32_t kMsgStoresFailed = 1000017;
constexpr uint32_t kMsgNamesWithoutExtension = 1000132;
constexpr uint32_t kMsgExtensionsRemoved = 1000134;

// `seconds` as the server writes a store's times: whole seconds of the
// process's local time, as SQL text.
std::string StoreStartLocalStamp(std::time_t seconds) {
  std::tm local{};
  char text[32] = {};
  if (localtime_r(&seconds, &local) == nullptr) return {};
  (void)std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// One start of the instance, taken down again; its log stays.
struct StoreStartRun {
  std::unique_ptr<test_support::InstanceWorld> world;
  bool started = false;
  std::vector<std::string> Texts(uint32_t id) const { return world->log.captured.Texts(id); }
};

class StoreStartUpLive : public test_support::LiveSystemProcedures {
 protected:
  void SetUp() override {
    LiveSystemProcedures::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Build();
    files_ = folders_.path() + "/files/";
    std::filesystem::create_directories(files_);
  }

  StoreStartRun Start(const std::string& extra = "") {
    StoreStartRun run;
    run.world = std::make_unique<test_support::InstanceWorld>(std::vector<std::string>{"Alpha"});
    run.world->WriteConfig(
        "Alpha", "con_log = false\nevent_log = false\nfile_log = false\ndsn = " + NSquemot::ToUtf8(dsn_) +
                     "\ndbase = " + NSquemot::ToUtf8(name_) + "\narchivedbase = " + NSquemot::ToUtf8(archive_name_) +
                     "\ndb_userid = " + NSquemot::ToUtf8(user_) + "\ndb_password = " + NSquemot::ToUtf8(password_) +
                     "\ndaddir = " VANTOREL_SOURCE_DIR "/data/definitions/\ndbcheck = false\nfilesroot = " + files_ +
                     "\n" + extra);
    InstanceEnvironment environment = run.world->Environment();
    environment.seams.store_manager = [](ServerInstance& instance) { return MakeInstanceStoreManager(instance); };
    InstanceOwner instance(ServerInstance::Create("vantorel_Alpha", std::move(environment)));
    run.started = instance->IsStarted();
    return run;
  }

  long Main(const std::u16string& query) { return QueryInt(db_, query.c_str()); }
  long Archive(const std::u16string& query) { return QueryInt(archive_, query.c_str()); }
  // Store 0 at `root`, its upgrade older than its creation. Both times are
  // fixed whole seconds: the server's clock with its fraction of a second
  // (LOCALTIMESTAMP) would be later than the whole second the start-up
  // saves as the upgrade time when both fall in the same second, and it
  // would follow this session's time zone rather than the process's.
  void StoreToUpgrade(const std::string& root) {
    Run(db_, u"DELETE FROM tblfilestat");
    Run(db_, u"DELETE FROM tblstores");
    Run(db_, (u"INSERT INTO tblstores (sid, name, path, crdt, chdt, prior, reserve) VALUES (0, 'Default', '" +
              NSquemot::ToUtf16(root) + u"', '2020-01-02 03:04:05', '2020-01-01 03:04:05', 0, 0)")
                 .c_str());
  }
  long Upgraded() { return Main(u"SELECT count(*)::integer FROM tblstores WHERE sid = 0 AND chdt >= crdt"); }
  // Store 0 upgraded by a start between `before` and `after`: its change
  // time is a time of that start, not earlier than its creation.
  long UpgradedDuring(std::time_t before, std::time_t after) {
    return Main(u"SELECT count(*)::integer FROM tblstores WHERE sid = 0 AND chdt >= crdt AND chdt BETWEEN '" +
                NSquemot::ToUtf16(StoreStartLocalStamp(before)) + u"' AND '" +
                NSquemot::ToUtf16(StoreStartLocalStamp(after)) + u"'");
  }

  test_support::TemporaryDirectory folders_;
  std::string files_;
};

TEST_F(StoreStartUpLive, TheDefaultStoreIsMadeOnceAndAnUnfinishedUpgradeRunsAgain) {
  Run(archive_, u"INSERT INTO tblscanfile (name) VALUES ('a'), (NULL)");
  std::time_t before = std::time(nullptr);
  {
    const StoreStartRun run = Start();
    EXPECT_TRUE(run.started) << test_support::Joined(run.world->log.captured);
    EXPECT_EQ(run.Texts(kMsgStoreStartUpLoaded), std::vector<std::string>{"1"});
    EXPECT_TRUE(run.Texts(kMsgStoresFailed).empty());
  }
  EXPECT_EQ(Main(u"SELECT count(*)::integer FROM tblstores WHERE sid = 0 AND name = 'Default' AND path = '" +
                 NSquemot::ToUtf16(files_) + u"'"),
            1);
  EXPECT_EQ(UpgradedDuring(before, std::time(nullptr)), 1);
  EXPECT_EQ(Archive(u"SELECT count(*)::integer FROM tblscanfile"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(files_ + "000000000/000000000"));

  // A second start makes no store and upgrades nothing.
  Run(archive_, u"INSERT INTO tblscanfile (name) VALUES ('b')");
  {
    const StoreStartRun run = Start();
    EXPECT_TRUE(run.started);
    EXPECT_EQ(run.Texts(kMsgStoreStartUpLoaded), std::vector<std::string>{"1"});
  }
  EXPECT_EQ(Main(u"SELECT count(*)::integer FROM tblstores"), 1);
  EXPECT_EQ(Archive(u"SELECT count(*)::integer FROM tblscanfile"), 1);

  // init_only stops after the first upgrade step: the store stays to be
  // upgraded and the scan table is kept.
  StoreToUpgrade(files_);
  {
    const StoreStartRun run = Start("init_only = true\n");
    EXPECT_TRUE(run.Texts(kMsgStoresFailed).empty());
  }
  EXPECT_EQ(Upgraded(), 0);
  EXPECT_EQ(Archive(u"SELECT count(*)::integer FROM tblscanfile"), 1);

  // Without it, the upgrade runs to its end again.
  before = std::time(nullptr);
  {
    const StoreStartRun run = Start("rewrite_sizes = true\n");
    EXPECT_TRUE(run.started) << test_support::Joined(run.world->log.captured);
  }
  EXPECT_EQ(UpgradedDuring(before, std::time(nullptr)), 1);
  EXPECT_EQ(Archive(u"SELECT count(*)::integer FROM tblscanfile"), 0);
}

TEST_F(StoreStartUpLive, EachFailingStepNamesItselfAndEndsTheStartUp) {
  const std::string blocked = folders_.path() + "/blocked/";
  const struct {
    const char* what;
    std::function<void()> arrange;
    std::string extra;
    std::string word;  // the text of 1000017
    bool counter_path_not_a_folder;
  } cases[] = {
      {"the stores cannot be read", [this] { Run(db_, u"DROP ROUTINE prgetstores"); }, "", "load", false},
      {"an unreachable root for the default store", [] {}, "filesroot = /nonexistent/vantorel/\n",
       "/nonexistent/vantorel/", false},
      {"the scan table cannot be emptied",
       [this] {
         StoreToUpgrade(files_);
         Run(archive_, u"DROP ROUTINE prdelscan");
       },
       "", "delscan", false},
      {"the sizes cannot be rewritten",
       [this] {
         StoreToUpgrade(files_);
         Run(db_, u"DROP ROUTINE prchngstsizes");
       },
       "rewrite_sizes = true\n", "size", false},
      {"the upgraded store cannot be saved",
       [this] {
         StoreToUpgrade(files_);
         Run(db_, u"DROP ROUTINE prsavestore");
       },
       "", "save", false},
      {"a counter folder's path is a file",
       [this, &blocked] {
         std::filesystem::create_directories(blocked);
         (void)folders_.Write("blocked/000000000", "in the way");
         StoreToUpgrade(blocked);
       },
       "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Run(db_, u"DELETE FROM tblstores");
    c.arrange();
    if (HasFatalFailure()) return;
    const StoreStartRun run = Start(c.extra);
    EXPECT_FALSE(run.started);
    const std::vector<std::string> failed = run.Texts(kMsgStoresFailed);
    ASSERT_EQ(failed.size(), 1U) << test_support::Joined(run.world->log.captured);
    if (!c.word.empty()) EXPECT_EQ(failed[0], c.word);
    EXPECT_EQ(!run.Texts(kMsgCounterPathNotAFolder).empty(), c.counter_path_not_a_folder);
    EXPECT_TRUE(run.Texts(kMsgStoreStartUpLoaded).empty());
    // The dropped routine comes back for the next case.
    (void)Pass();
  }
  EXPECT_EQ(Main(u"SELECT count(*)::integer FROM tblstores WHERE path LIKE '/nonexistent/%'"), 0);
}

TEST_F(StoreStartUpLive, StoredNamesWithExtensionsAreReportedOrCut) {
  Run(db_, (u"INSERT INTO tblstores (sid, name, path, crdt, chdt, prior, reserve) VALUES (0, 'Default', '" +
            NSquemot::ToUtf16(files_) + u"', LOCALTIMESTAMP, LOCALTIMESTAMP, 0, 0)")
               .c_str());
  const std::string stored = files_ + "000000000/000000000/000000001";
  const struct {
    const char* what;
    bool with_extension;
    bool no_file_extension;
    bool reported;  // 1000132
    bool cut;       // 1000134 and the file renamed
  } cases[] = {
      {"names without extensions, extensions kept", false, false, true, false},
      {"a name with one, extensions kept", true, false, false, false},
      {"a name with one, extensions cut", true, true, false, true},
      {"names without extensions, extensions cut", false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Run(db_, u"DELETE FROM tblfilestat");
    std::filesystem::remove(stored);
    std::filesystem::remove(stored + ".pdf");
    const std::string name = c.with_extension ? "000000000/000000000/000000001.pdf" : "000000000/000000000/000000001";
    std::filesystem::create_directories(files_ + "000000000/000000000");
    (void)folders_.Write("files/" + name, "content");
    Run(db_, (u"INSERT INTO tblfilestat (name, size, crc, first, last, hits, sid, vod) VALUES ('" +
              NSquemot::ToUtf16(name) + u"', 7, 1, LOCALTIMESTAMP, LOCALTIMESTAMP, 0, 0, 0)")
                 .c_str());
    const StoreStartRun run = Start(c.no_file_extension ? "no_file_extension = true\n" : "");
    EXPECT_TRUE(run.started) << test_support::Joined(run.world->log.captured);
    EXPECT_EQ(!run.Texts(kMsgNamesWithoutExtension).empty(), c.reported);
    EXPECT_EQ(!run.Texts(kMsgExtensionsRemoved).empty(), c.cut);
    if (c.cut) {
      EXPECT_EQ(test_support::ReadFile(stored), "content");
      EXPECT_FALSE(std::filesystem::exists(stored + ".pdf"));
      EXPECT_EQ(Main(u"SELECT count(*)::integer FROM tblfilestat WHERE name = '000000000/000000000/000000001'"), 1);
    }
  }
}

}  // namespace
}  // namespace vantorel

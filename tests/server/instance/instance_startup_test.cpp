// The instance's start-up in-process: recording fakes for the parts of higher
// subsystems, a scripted SQL Server for the databases, and small definition
// folders. Each case names where the start-up ends, what it logged, whether
// it marked the instance for a retry, and checks that another thread can
// take both database mutexes and the start-up lock afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "instance_fakes.h"

namespace vantorel {
namespace {

using test_support::FakeDiagRecord;
using test_support::FakeResponse;
using test_support::HaveRoleAccounts;
using test_support::InstanceWorld;
using test_support::kQuietConfig;
using test_support::StoredFileStore;
// The scripted driver answers by statement text, so this key must match the executed call
// character for character. Unlike the other scripted calls it has no return marker: the check
// answers with rows, such as one stored name with an extension.
constexpr char16_t kHasExtension[] = u"{call prhasstext}";

// The definition folders of the cases, made in the world's base directory.
enum class Definitions { kNone, kCanonical, kNoRoles, kInvalid };

// A file that cannot be opened gives an empty text instead of an error, so callers notice it only
// because what they look for is not found.
std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The definition folder of `kind` below `base`; empty for none.
std::string MakeDefinitions(const std::string& base, Definitions kind) {
  // An empty path makes RunCase leave out the daddir line, so the instance runs without
  // definitions.
  if (kind == Definitions::kNone) return {};
  std::string folder = base + "dad/";
  std::filesystem::create_directories(folder);
  // The folder exists but holds nothing, so the definitions are found and then fail to load, which
  // is a different case from having no folder configured.
  if (kind == Definitions::kNoRoles) return folder;
  std::filesystem::copy(std::string(VANTOREL_SOURCE_DIR) + "/data/definitions", folder,
                        std::filesystem::copy_options::recursive);
  // The copy is edited, not the source folder, so the canonical definitions stay intact for the
  // other cases.
  if (kind == Definitions::kInvalid) {
    // A second data field named like one of its node: validation refuses it.
    const std::string master = folder + "R0000001/history.dad";
    std::string text = ReadText(master);
    const std::string anchor = "<field xds-id=\"842\"";
    const std::size_t at = text.find(anchor);
    // If the canonical file no longer has this field, the case gets no definitions folder at all
    // and misses its expected messages, instead of validating an unchanged copy.
    if (at == std::string::npos) return {};
    // The new field goes directly before the anchor, so it becomes a sibling of field 842 in the
    // same node. That shared node is what makes the repeated name a conflict.
    text.insert(at, "<field xds-id=\"843\" name=\"quantity\" x-source=\"/items/item/q2\" d-type=\"numb(5)\"/>\n  ");
    // The temporary stream is closed at the end of the statement, so the whole text is on disk
    // before the instance reads the folder.
    std::ofstream(master, std::ios::binary | std::ios::trunc) << text;
  }
  return folder;
}

// Another thread takes both database mutexes and the start-up lock.
bool LocksAreFree(ServerInstance& instance) {
  // The attempt needs a thread of its own: a lock left behind would belong to the thread that ran
  // the start-up, and trying a standard mutex again from its owner is undefined.
  bool free = false;
  std::thread other([&] {
    const auto main = instance.TryLockMainDatabase();
    const auto archive = instance.TryLockArchiveDatabase();
    // An exclusive try fails while anyone holds the lock even in shared mode, so a forgotten
    // shared lock is noticed too.
    const std::unique_lock<std::shared_mutex> startup(instance.startup_lock(), std::try_to_lock);
    // The three locks must be held at the same moment for the answer to be true; all are released
    // when the lambda ends.
    free = main.owns_lock() && archive.owns_lock() && startup.owns_lock();
  });
  // The join orders the write to the flag before the read below, which is why a plain bool is
  // enough.
  other.join();
  return free;
}

// The whole recorded string is compared, arguments included: asking for
// "StoreManager::UpgradeFileRecords no-path" does not match a call recorded with "no-path
// duplicates".
bool Called(const InstanceWorld& world, const std::string& call) {
  const std::vector<std::string> calls = world.seams.recorder.Calls();
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// A message expected in the log. With a null text one line under the id is enough; otherwise some
// line under the id must have exactly this text, not merely contain it.
struct LoggedId {
  uint32_t id;
  const char* text = nullptr;
};

// The tables below fill this aggregate by position, so the order of the fields is fixed. A new
// field belongs at the end with a default, or the existing rows shift to the wrong members.
struct StartUpCase {
  const char* what;
  Definitions definitions = Definitions::kNone;
  std::string config;  // after the quiet lines
  // Runs inside Create, after the store manager fake exists and before the steps it is meant to
  // disturb. Null leaves the fakes at their defaults.
  std::function<void(InstanceWorld&)> arrange = nullptr;
  std::vector<LoggedId> logged = {};      // each with its text when given
  std::vector<uint32_t> not_logged = {};  // ids that must not appear
  // Compared with the paused bits in the instance's state, not with a return value, because Create
  // hands back an instance whether or not its start-up worked.
  bool succeeds = false;
  // Whether the retry bit must be set. It is independent of `succeeds`: an update the settings
  // forbid fails without a mark.
  bool marked = false;
  uint8_t loaded = 0;  // the start-up bits of stores and statistics afterwards
  // Runs last, after the common checks, for what only this case can tell.
  std::function<void(InstanceWorld&, ServerInstance&)> check = nullptr;
};

// The call itself fails with SQL_ERROR and one diagnostic record, as opposed to a call that runs
// and returns an unwelcome value.
FakeResponse Failing(const char16_t* text) {
  return FakeResponse{.code = SQL_ERROR, .diagnostics = {FakeDiagRecord{u"42000", 1, text}}};
}

// The core database is ready and holds the accounts of the canonical roles.
void CoreDatabaseReady(InstanceWorld& /*world*/) {
  // Setting the flag alone is not enough to reach the preparation: without the accounts below the
  // start-up ends with "Cannot insert roles", as one of the cases shows.
  ProcessFlags().fetch_or(kProcessCoreDbReady);
  HaveRoleAccounts(3);
}

// A store that needs its upgrade: one store, id 0, never upgraded.
void StoreToUpgrade(InstanceWorld& world) { world.seams.store_manager->stored_stores = {StoredFileStore{0, 100, 0}}; }

// The store step failed with `word` alone: the passes before it worked.
std::function<void(InstanceWorld&, ServerInstance&)> OnlyStoreFailure(const char* word) {
  // Comparing the whole list demands exactly one line under the id, while the `logged` check would
  // also accept further failures beside the expected one. The pointer is captured, not the text,
  // so callers pass literals.
  return [word](InstanceWorld& world, ServerInstance& /*instance*/) {
    EXPECT_EQ(world.log.captured.Texts(1000017), std::vector<std::string>{word});
  };
}

// The two bits are set independently: a failing store step leaves only the statistics bit, and a
// failure before the stores leaves neither.
constexpr uint8_t kBothLoaded = kStartupStoresLoaded | kStartupStatisticsLoaded;
// With the check off the start-up needs neither the core database nor a preparation, so the cases
// using this arrange neither. It is a std::string so that cases can append settings with +.
const std::string kNoCheck = "dbcheck = false\n";

// Runs one case from nothing: it builds a world, writes the configuration, lets Create perform the
// whole start-up, and compares flags, log and locks with the row. Expectations do not stop it, so
// one run shows every mismatch of a case.
void RunCase(const StartUpCase& c) {
  SCOPED_TRACE(c.what);
  InstanceWorld world({"Alpha"});
  world.scripted_databases = true;
  std::string config = std::string(kQuietConfig) + c.config;
  const std::string folder = MakeDefinitions(world.base(), c.definitions);
  // Appended after the case's own settings, each of which must therefore end with a line break.
  if (!folder.empty()) config += "daddir = " + folder + "\n";
  world.WriteConfig("Alpha", config);
  // The fakes exist once the instance is made and the start-up runs in
  // Create: arranging follows the last part the constructor makes.
  InstanceEnvironment environment = world.Environment();
  // A copy of the original factory, taken before the next statement replaces it; the wrapper still
  // needs it to make the fake.
  const auto make_stores = environment.seams.store_manager;
  // The wrapper refers to locals of this function. They are declared before the instance and so
  // outlive it.
  environment.seams.store_manager = [&](ServerInstance& instance) {
    auto made = make_stores(instance);
    // This has to follow the call above: arrangements such as StoreToUpgrade write through the
    // world's store manager pointer, which is only filled once the fake has been made.
    if (c.arrange) c.arrange(world);
    return made;
  };
  InstanceOwner instance(ServerInstance::Create("vantorel_Alpha", std::move(environment)));
  const uint8_t startup = instance->StartupState();
  EXPECT_EQ((startup & kStartupRetry) != 0, c.marked);
  // The mask keeps the retry bit and other start-up bits out of the comparison. For example,
  // stores failing with statistics loaded must give exactly kStartupStatisticsLoaded.
  EXPECT_EQ(startup & kBothLoaded, c.loaded);
  // A start-up that worked leaves the instance out of its paused services.
  EXPECT_EQ((instance->State() & kInstanceMailSyncPausedWith) == 0, c.succeeds);
  for (const LoggedId& expected : c.logged) {
    // All texts under the id are gathered, since a message may be logged more than once and the
    // expected one need not come first.
    const std::vector<std::string> texts = world.log.captured.Texts(expected.id);
    if (expected.text == nullptr) {
      EXPECT_FALSE(texts.empty()) << expected.id;
    } else {
      EXPECT_NE(std::find(texts.begin(), texts.end(), expected.text), texts.end())
          << expected.id << ": " << (texts.empty() ? std::string() : texts.front());
    }
  }
  for (uint32_t id : c.not_logged) EXPECT_TRUE(world.log.captured.Texts(id).empty()) << id;
  EXPECT_TRUE(LocksAreFree(*instance));
  if (c.check) c.check(world, *instance);
}

// The rows roughly follow the start-up: definitions, databases, core database, preparation,
// stores, then stored names. `loaded` shows how far each got: 0 before the stores, the statistics
// bit alone when stores fail, both bits when only the handling of names fails.
TEST(InstanceStartUpTest, EachStepThatFailsEndsTheStartUp) {
  const StartUpCase cases[] = {
      {"definitions that do not load",
       Definitions::kNoRoles,
       "",
       nullptr,
       {{1000061}, {1000019}},
       {1000018, 1000096},
       false,
       true,
       0,
       [](InstanceWorld& /*world*/, ServerInstance& instance) { EXPECT_EQ(instance.app_context(), nullptr); }},
      {"definitions that do not validate",
       Definitions::kInvalid,
       "",
       nullptr,
       {{1000041, "quantity"}, {1000019}},
       {1000018},
       false,
       true,
       0},
      {"a main database that cannot be reached",
       Definitions::kNone,
       kNoCheck,
       [](InstanceWorld& world) {
         // Every connection attempt of this case fails, so the start-up ends before it can report
         // the skipped check, although the check is off.
         world.driver.connect_code = SQL_ERROR;
         world.driver.connect_diagnostics = {FakeDiagRecord{u"08001", 1, u"no server here"}};
       },
       {},
       {1000096},
       false,
       true,
       0,
       [](InstanceWorld& world, ServerInstance& instance) {
         EXPECT_EQ(instance.main_database(), nullptr);
         // The collected connection reports reach the log now.
         EXPECT_TRUE(world.log.captured.Contains("no server here"));
       }},
      {"the core database is not ready",
       Definitions::kCanonical,
       "",
       nullptr,
       {{1000018}, {1000090, "Not initialized"}},
       {1000096},
       false,
       true,
       0},
      {"role accounts cannot be made",
       Definitions::kCanonical,
       "",
       [](InstanceWorld& /*world*/) { ProcessFlags().fetch_or(kProcessCoreDbReady); },
       {{1000090, "Cannot insert roles"}},
       {},
       false,
       true,
       0},
      {"the preparation fails",
       Definitions::kCanonical,
       "",
       [](InstanceWorld& world) {
         // The core database must pass first, otherwise the start-up would end there and the
         // failing preparation would never be called.
         CoreDatabaseReady(world);
         world.seams.recorder.Fail("InitializeUsers");
       },
       {{1000095}},
       {1000097},
       false,
       true,
       0,
       [](InstanceWorld& world, ServerInstance& instance) {
         // The call is recorded even though it fails, which shows that the start-up got this far
         // and did not stop earlier.
         EXPECT_TRUE(Called(world, "InitializeUsers deferrable"));
         // A failed preparation leaves neither context nor connections, unlike an update that is
         // merely not done, where the context stays but is not ready.
         EXPECT_EQ(instance.app_context(), nullptr);
         EXPECT_EQ(instance.main_database(), nullptr);
         EXPECT_EQ(instance.archive_database(), nullptr);
       }},
      {"an update the settings forbid",
       Definitions::kCanonical,
       "avoidautomaticupdate = true\n",
       [](InstanceWorld& world) {
         CoreDatabaseReady(world);
         // The preparation itself works but leaves the context not ready. The next case arranges
         // the same without the setting: there 1000085 is absent and the instance is marked for a
         // retry.
         world.seams.preparation_makes_ready = false;
       },
       {{1000085}},
       {1000097, 1000095},
       false,
       false,
       0,
       [](InstanceWorld& /*world*/, ServerInstance& instance) {
         // Guards the dereference below; a failed ASSERT leaves only this lambda, and the
         // remaining cases still run.
         ASSERT_NE(instance.app_context(), nullptr);
         EXPECT_FALSE(instance.app_context()->IsReady());
       }},
      {"an update left for a later start-up",
       Definitions::kCanonical,
       "",
       [](InstanceWorld& world) {
         CoreDatabaseReady(world);
         world.seams.preparation_makes_ready = false;
       },
       {},
       {1000085, 1000097},
       false,
       true,
       0},
      {"stores that cannot be loaded",
       Definitions::kNone,
       kNoCheck,
       [](InstanceWorld& world) { world.seams.recorder.Fail("StoreManager::LoadStores"); },
       {{1000017, "load"}},
       {1000011},
       false,
       true,
       kStartupStatisticsLoaded},
      {"saves' file moves that cannot be settled",
       Definitions::kNone,
       kNoCheck + "extfilesroot = /uploads/\n",
       [](InstanceWorld& world) { world.seams.recorder.Fail("StoreManager::RecoverFileMoves /uploads/"); },
       {{1000017, "recover"}},
       {1000011},
       false,
       true,
       kStartupStatisticsLoaded},
      {"a default store whose root cannot be read",
       Definitions::kNone,
       kNoCheck + "filesroot = /files/here\n",
       [](InstanceWorld& world) { world.seams.recorder.Fail("FileStore::ReadFreeSpace"); },
       {{1000017, "/files/here"}},
       {},
       false,
       true,
       kStartupStatisticsLoaded},
      {"a default store that cannot be added",
       Definitions::kNone,
       kNoCheck + "webroot = /web/\noutfileprefix = f\n",
       [](InstanceWorld& world) { world.seams.recorder.Fail("StoreManager::AddStore"); },
       {{1000017, "/web/f/"}},
       {},
       false,
       true,
       kStartupStatisticsLoaded},
      {"a store to upgrade that another holds",
       Definitions::kNone,
       kNoCheck,
       [](InstanceWorld& world) {
         // The write lock belongs to the upgrade, so the case needs a store that has not been
         // upgraded yet.
         StoreToUpgrade(world);
         world.seams.recorder.Fail("FileStore::LockForWriting");
       },
       {{1000017, "upgradeLock"}},
       {},
       false,
       true,
       kStartupStatisticsLoaded},
      {"virtual references that cannot be changed",
       Definitions::kNone,
       kNoCheck,
       [](InstanceWorld& world) {
         StoreToUpgrade(world);
         // This failure logs no 1000017 line of its own; it shows only in the missing stores bit
         // and the retry mark.
         world.driver.responses[u"{? = call prchngstvirt}"] = Failing(u"virt broken");
       },
       {},
       {1000017, 1000011},
       false,
       true,
       kStartupStatisticsLoaded},
      {"file records that cannot be upgraded",
       Definitions::kNone,
       kNoCheck,
       [](InstanceWorld& world) {
         StoreToUpgrade(world);
         // Named without arguments, the failure already hits the first pass, the one recorded with
         // "path", and gives "update". The next two cases name the arguments to reach the later
         // passes.
         world.seams.recorder.Fail("StoreManager::UpgradeFileRecords");
       },
       {{1000017, "update"}},
       {},
       false,
       true,
       kStartupStatisticsLoaded},
      {"duplicate file records that cannot be upgraded",
       Definitions::kNone,
       kNoCheck,
       [](InstanceWorld& world) {
         StoreToUpgrade(world);
         // The pass over records with a path must still work here; if it failed as well, the word
         // would be "update" and the check at the end of the row would notice.
         world.seams.recorder.Fail("StoreManager::UpgradeFileRecords no-path duplicates");
       },
       {{1000017, "updateDupl"}},
       {},
       false,
       true,
       kStartupStatisticsLoaded,
       OnlyStoreFailure("updateDupl")},
      {"the remaining file records that cannot be upgraded",
       Definitions::kNone,
       kNoCheck,
       [](InstanceWorld& world) {
         StoreToUpgrade(world);
         // This name is also the beginning of the duplicates pass's name. Expecting "updateRest"
         // alone makes sure that only the last pass fails and not the one before it.
         world.seams.recorder.Fail("StoreManager::UpgradeFileRecords no-path");
       },
       {{1000017, "updateRest"}},
       {},
       false,
       true,
       kStartupStatisticsLoaded,
       OnlyStoreFailure("updateRest")},
      {"counters that cannot be read",
       Definitions::kNone,
       kNoCheck,
       [](InstanceWorld& world) {
         StoreToUpgrade(world);
         world.seams.recorder.Fail("StoreManager::LoadCounters");
       },
       {{1000017, "reloadCounters"}},
       {},
       false,
       true,
       kStartupStatisticsLoaded},
      {"a scan table that cannot be emptied",
       Definitions::kNone,
       kNoCheck,
       [](InstanceWorld& world) {
         StoreToUpgrade(world);
         // The failure is scripted in the driver and not in the recorder, because emptying the
         // scan table is a database call and not a method of a fake.
         world.driver.responses[u"{? = call prdelscan}"] = Failing(u"scan broken");
       },
       {{1000017, "delscan"}},
       {},
       false,
       true,
       kStartupStatisticsLoaded},
      {"sizes that cannot be rewritten in an upgrade",
       Definitions::kNone,
       kNoCheck + "rewrite_sizes = true\n",
       [](InstanceWorld& world) {
         StoreToUpgrade(world);
         world.driver.responses[u"{? = call prchngstsizes}"] = Failing(u"sizes broken");
       },
       {{1000017, "size"}},
       {},
       false,
       true,
       kStartupStatisticsLoaded},
      {"sizes that cannot be rewritten without an upgrade",
       Definitions::kNone,
       kNoCheck + "rewrite_sizes = true\n",
       [](InstanceWorld& world) {
         // The last value is not zero, so this store counts as upgraded already. The setting
         // rewrites the sizes all the same, and the failure has the same word as in the upgrade.
         world.seams.store_manager->stored_stores = {StoredFileStore{0, 100, 200}};
         world.driver.responses[u"{? = call prchngstsizes}"] = Failing(u"sizes broken");
       },
       {{1000017, "size"}},
       {},
       false,
       true,
       kStartupStatisticsLoaded},
      {"counter directories that cannot be made",
       Definitions::kNone,
       kNoCheck,
       [](InstanceWorld& world) {
         StoreToUpgrade(world);
         world.seams.recorder.Fail("FileStore::CreateCounterDirectories");
       },
       {{1000017, "mkdir"}},
       {},
       false,
       true,
       kStartupStatisticsLoaded},
      {"an upgraded store that cannot be saved",
       Definitions::kNone,
       kNoCheck,
       [](InstanceWorld& world) {
         StoreToUpgrade(world);
         world.seams.recorder.Fail("FileStore::Save");
       },
       {{1000017, "save"}},
       {},
       false,
       true,
       kStartupStatisticsLoaded},
      {"a full-text check that fails",
       Definitions::kNone,
       kNoCheck,
       [](InstanceWorld& world) { world.driver.responses[kHasExtension] = Failing(u"no such routine"); },
       {{1000011}},
       {1000132},
       false,
       true,
       kBothLoaded},
      {"extensions that cannot be removed",
       Definitions::kNone,
       kNoCheck + "no_file_extension = true\n",
       [](InstanceWorld& world) {
         // One row means that a stored name with an extension was found. Together with
         // no_file_extension this starts the removal, whose failure comes after the stores are
         // loaded, so both bits stay set.
         world.driver.responses[kHasExtension] = FakeResponse{.rows = {u"0001.txt"}};
         world.seams.recorder.Fail("StoreManager::ApplyExtensionRemovals");
       },
       {{1000134}, {1000135}},
       {1000132},
       false,
       true,
       kBothLoaded},
  };
  // Each case gets a world and an instance of its own, and a failed expectation in one does not
  // keep the others from running.
  for (const StartUpCase& c : cases) RunCase(c);
}

TEST(InstanceStartUpTest, EveryPathThatGoesThroughQueuesTheJobs) {
  // Makes a check for the job queue. `queued` is captured by value because the returned function
  // outlives this call.
  const auto jobs = [](bool queued) {
    return [queued](InstanceWorld& world, ServerInstance& instance) {
      EXPECT_EQ(world.seams.job_scheduler->JobCount() != 0, queued);
      // Jobs can be queued without an application context, but the instance counts as started only
      // when it has one; the rows without definitions rely on this difference.
      EXPECT_EQ(instance.IsStarted(), queued && instance.app_context() != nullptr);
    };
  };
  const StartUpCase cases[] = {
      {"a prepared database",
       Definitions::kCanonical,
       "",
       CoreDatabaseReady,
       {{1000018}, {1000097}},
       {1000096, 1000095},
       true,
       false,
       kBothLoaded,
       [](InstanceWorld& world, ServerInstance& instance) {
         EXPECT_TRUE(instance.IsStarted());
         EXPECT_TRUE(Called(world, "InitializeUsers deferrable"));
       }},
      {"databases present and no check",
       Definitions::kCanonical,
       kNoCheck,
       nullptr,
       {{1000096}, {1000132}},
       {1000097},
       true,
       false,
       kBothLoaded,
       [](InstanceWorld& world, ServerInstance& instance) {
         ASSERT_NE(instance.app_context(), nullptr);
         EXPECT_TRUE(instance.app_context()->IsReady());
         EXPECT_TRUE(instance.IsStarted());
         // The logon rows of an earlier run are gone.
         const auto& executed = world.driver.executed;
         // The scripted driver keeps no tables, so the test can only see that the routine was
         // executed, not that rows disappeared.
         EXPECT_NE(std::find(executed.begin(), executed.end(), u"{? = call prdellogons}"), executed.end());
       }},
      {"stored names with extensions that are removed",
       Definitions::kNone,
       kNoCheck + "no_file_extension = true\n",
       [](InstanceWorld& world) { world.driver.responses[kHasExtension] = FakeResponse{.rows = {u"0001.txt"}}; },
       {{1000134}},
       {1000135, 1000132},
       true,
       false,
       kBothLoaded,
       jobs(true)},
      {"stored jobs that cannot be loaded",
       Definitions::kNone,
       kNoCheck,
       [](InstanceWorld& world) { world.seams.recorder.Fail("JobScheduler::LoadJobs"); },
       {{2003001}},
       {2003000},
       true,
       false,
       kBothLoaded,
       jobs(true)},
      {"stored jobs",
       Definitions::kNone,
       kNoCheck,
       [](InstanceWorld& world) { world.seams.job_scheduler->stored_jobs = 2; },
       {{2003000, "2"}},
       {2003001},
       true,
       false,
       kBothLoaded,
       jobs(true)},
      {"an upgraded default store",
       Definitions::kNone,
       kNoCheck + "filesroot = /files\n",
       nullptr,
       {{1000011, "1"}},
       {1000017},
       true,
       false,
       kBothLoaded,
       [](InstanceWorld& world, ServerInstance& /*instance*/) {
         // With no stored store arranged, the start-up makes a default one from filesroot and
         // takes it through the whole upgrade. The list shows that each step happened, not in
         // which order.
         for (const char* call : {"StoreManager::NewStore Default /files", "FileStore::UnlockWriting",
                                  "StoreManager::UpgradeFileRecords path", "StoreManager::LoadCounters",
                                  "StoreManager::UpgradeFileRecords no-path duplicates",
                                  "StoreManager::UpgradeFileRecords no-path", "FileStore::Save"}) {
           EXPECT_TRUE(Called(world, call)) << call;
         }
       }},
  };
  for (const StartUpCase& c : cases) RunCase(c);
}

TEST(InstanceStartUpTest, InitOnlyStopsAfterTheFirstStoreStepAndQueuesNoJob) {
  InstanceWorld world({"Alpha"});
  world.scripted_databases = true;
  world.WriteConfig("Alpha", std::string(kQuietConfig) + kNoCheck + "init_only = true\n");
  InstanceOwner instance(ServerInstance::Create("vantorel_Alpha", world.Environment()));
  // The pass over records with a path still runs, while the calls listed next belong to later
  // steps and must be absent.
  EXPECT_TRUE(Called(world, "StoreManager::UpgradeFileRecords path"));
  for (const char* call : {"StoreManager::LoadCounters", "FileStore::Save", "JobScheduler::LoadJobs"}) {
    EXPECT_FALSE(Called(world, call)) << call;
  }
  EXPECT_EQ(world.seams.job_scheduler->JobCount(), 0U);
  // Both bits are set although the upgrade stopped early, so they do not prove that counters were
  // loaded or the store saved.
  EXPECT_EQ(instance->StartupState() & kBothLoaded, kBothLoaded);
  EXPECT_TRUE(instance->IsStopping());
}

TEST(InstanceStartUpTest, HeldDatabaseMutexesEndARetryWithoutAMark) {
  for (const bool main : {true, false}) {
    SCOPED_TRACE(main ? "main" : "archive");
    InstanceWorld world({"Alpha"});
    world.scripted_databases = true;
    world.WriteConfig("Alpha", std::string(kQuietConfig) + kNoCheck);
    InstanceEnvironment environment = world.Environment();
    // Limits how long the retry below waits for a held mutex. It must be set before Create, which
    // takes the environment over.
    environment.main_database_wait = std::chrono::milliseconds(100);
    InstanceOwner instance(ServerInstance::Create("vantorel_Alpha", std::move(environment)));
    // The first start-up went through and queued its jobs; this count is the baseline for the last
    // check.
    const uint32_t jobs = world.seams.job_scheduler->JobCount();
    // A handshake between the threads: `held` lets the retry begin only when the mutex is really
    // taken, and `done` keeps it taken until the retry has returned.
    std::atomic<bool> held{false};
    std::atomic<bool> done{false};
    std::thread holder([&] {
      // The mutex has to be owned by a thread other than the one calling StartUp, or the retry
      // would not meet a foreign lock.
      const auto hold = main ? instance->TryLockMainDatabase() : instance->TryLockArchiveDatabase();
      held = hold.owns_lock();
      while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    while (!held) std::this_thread::yield();
    // A fresh log for the retries, so that the count of 1000084 below includes nothing from the
    // first start-up.
    test_support::CapturedLog log;
    EXPECT_FALSE(instance->StartUp("vantorel_Alpha", log, true, false));
    // The holder must be gone before the checks, since LocksAreFree would otherwise find the mutex
    // this test itself holds.
    done = true;
    holder.join();
    EXPECT_EQ(log.Texts(1000084).size(), 1U);
    // A busy mutex is no failure of the instance, so the attempt ends with a message but without
    // asking for another retry.
    EXPECT_EQ(instance->StartupState() & kStartupRetry, 0);
    EXPECT_TRUE(LocksAreFree(*instance));
    // A retry that goes through queues no built-in job twice.
    EXPECT_TRUE(instance->StartUp("vantorel_Alpha", log, false, false));
    EXPECT_EQ(world.seams.job_scheduler->JobCount(), jobs);
  }
}

TEST(InstanceStartUpTest, TheStartUpWaitsForTheCoreDatabasesFirstAttempt) {
  InstanceWorld world({"Alpha"});
  world.scripted_databases = true;
  world.WriteConfig(
      "Alpha", std::string(kQuietConfig) + "daddir = " + MakeDefinitions(world.base(), Definitions::kCanonical) + "\n");
  // Plays the part that connects the core database, finishing about 300 ms after the start-up
  // begins to wait.
  std::thread housekeeping([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    HaveRoleAccounts(3);
    ProcessFlags().fetch_or(kProcessCoreDbReady);
    // Cleared last on purpose: this is the bit the start-up waits on, so accounts and ready flag
    // must be in place before it goes, or the start-up could find the core database not
    // initialized. The cast brings the complement, which is an int, back to eight bits.
    ProcessFlags().fetch_and(static_cast<uint8_t>(~kProcessCoreDbNotConnected));
  });
  const auto start = std::chrono::steady_clock::now();
  InstanceEnvironment environment = world.Environment();
  // Has to be set before Create, because the start-up runs inside it and would otherwise have
  // nothing to wait for.
  ProcessFlags().fetch_or(kProcessCoreDbNotConnected);  // the world cleared it
  InstanceOwner instance(ServerInstance::Create("vantorel_Alpha", std::move(environment)));
  housekeeping.join();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  // The preparation is reached only with the core database ready and its accounts present, which
  // here is the work of the other thread.
  EXPECT_TRUE(Called(world, "InitializeUsers deferrable"));
  EXPECT_TRUE(instance->IsStarted());
}

}  // namespace
}  // namespace vantorel

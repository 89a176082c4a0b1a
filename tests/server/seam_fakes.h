#pragma once
// Recording fakes of the parts an instance gets through its InstanceSeams:
// every call that changes something is noted, in order and from any thread,
// in one SeamRecorder, so that a test sees the order of construction,
// start-up and destruction across all parts. Queries that loops poll
// (running jobs, statistics slots) are counted, not noted.
#include <atomic>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/text/utf.h"
#include "server/app_context/app_context.h"
#include "server/instance/server_instance.h"
#include "server/seams/instance_seams.h"

namespace vantorel::test_support {

// The notes of one instance's fakes, and the calls the test makes fail.
class SeamRecorder {
 public:
  void Note(std::string call) {
    const std::lock_guard<std::mutex> hold(mutex_);
    calls_.push_back(std::move(call));
  }
  // Notes `call` (with `detail` after a space when given) and answers false
  // when the test made `call` fail, or only this call with its detail.
  bool Answer(const std::string& call, const std::string& detail = {}) {
    const std::lock_guard<std::mutex> hold(mutex_);
    const std::string noted = detail.empty() ? call : call + " " + detail;
    calls_.push_back(noted);
    return failing_.count(call) == 0 && failing_.count(noted) == 0;
  }
  void Fail(const std::string& call) {
    const std::lock_guard<std::mutex> hold(mutex_);
    failing_.insert(call);
  }
  void Unfail(const std::string& call) {
    const std::lock_guard<std::mutex> hold(mutex_);
    failing_.erase(call);
  }
  std::vector<std::string> Calls() const {
    const std::lock_guard<std::mutex> hold(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::set<std::string> failing_;
};

// One login token of the fake web server.
struct FakeLoginToken {
  std::string user;
  int64_t last_use = 0;
  std::optional<int64_t> session_expiry;
};

class RecordingWebServer final : public InstanceWebSite {
 public:
  explicit RecordingWebServer(SeamRecorder& recorder) : recorder_(recorder) { recorder_.Note("new InstanceWebSite"); }
  ~RecordingWebServer() override { recorder_.Note("~InstanceWebSite"); }
  void Stop() override { recorder_.Note("InstanceWebSite::Stop"); }
  SeamRecorder& Recorder() { return recorder_; }

  void UpdateCountdown(int64_t /*now*/) override {}
  uint32_t RequestsInProgress() override { return requests_in_progress.load(); }
  uint32_t BusyConnections() override { return busy_connections.load(); }
  void SetPaused(bool on) override {
    recorder_.Note(on ? "InstanceWebSite::SetPaused on" : "InstanceWebSite::SetPaused off");
  }
  void SetReloading(bool on) override {
    recorder_.Note(on ? "InstanceWebSite::SetReloading on" : "InstanceWebSite::SetReloading off");
  }
  void NotifyLiveClients(uint32_t /*what*/) override { recorder_.Note("InstanceWebSite::NotifyLiveClients"); }
  void CloseAllSessions() override { recorder_.Note("InstanceWebSite::CloseAllSessions"); }
  // Ends the sessions whose expiry has come.
  void ExpireSessions() override {
    ++expire_sessions_calls;
    const auto now = static_cast<int64_t>(std::time(nullptr));
    const std::lock_guard<std::mutex> hold(sessions_mutex);
    std::erase_if(session_expiries, [now](int64_t expiry) { return expiry <= now; });
  }
  uint64_t PurgePageCache(int64_t /*cut_off*/) override { return purge_bytes.load(); }
  void ClearPageCache() override { recorder_.Note("InstanceWebSite::ClearPageCache"); }
  bool WantsVirtualDirectoryReload() override { return wants_virtual_reload.exchange(false); }
  [[nodiscard]] bool ReloadVirtualDirectories(ServerDatabase& /*main*/, ServerDatabase& /*archive*/) override {
    return recorder_.Answer("InstanceWebSite::ReloadVirtualDirectories");
  }
  // Removes what `visit` asks for; the upgrade fails at the token with index
  // `failing_upgrade_at` (when set).
  [[nodiscard]] bool WalkLoginTokens(const std::function<bool(const LoginTokenView&)>& visit) override {
    const std::lock_guard<std::mutex> hold(tokens_mutex);
    std::size_t index = 0;
    for (auto token = tokens.begin(); token != tokens.end(); ++index) {
      const LoginTokenView view{&token->user, token->last_use, token->session_expiry};
      if (!visit(view)) {
        ++token;
        continue;
      }
      if (failing_upgrade_at && *failing_upgrade_at == index) return false;
      token = tokens.erase(token);
    }
    return true;
  }

  std::atomic<uint32_t> requests_in_progress{0};
  std::atomic<uint32_t> busy_connections{0};
  std::atomic<uint64_t> purge_bytes{0};
  std::atomic<int> expire_sessions_calls{0};
  std::atomic<bool> wants_virtual_reload{false};
  std::mutex tokens_mutex;
  std::vector<FakeLoginToken> tokens;  // guarded by tokens_mutex
  std::optional<std::size_t> failing_upgrade_at;
  std::mutex sessions_mutex;
  std::vector<int64_t> session_expiries;  // guarded by sessions_mutex

 private:
  SeamRecorder& recorder_;
};

// The listener set-up thread: notes "ListenerSetupThread <service name>" in
// the recorder of the record's web server (a RecordingWebServer) and ends.
inline uint32_t RecordingListenerSetupThread(void* argument) {
  const auto* record = static_cast<const ListenerSetupRecord*>(argument);
  auto* web_server = dynamic_cast<RecordingWebServer*>(record->web_server);
  if (web_server) {
    web_server->Recorder().Note(std::string("ListenerSetupThread ") +
                                (record->service_name ? record->service_name : "(none)"));
  }
  return 0;
}

class RecordingStatistics final : public Statistics {
 public:
  RecordingStatistics(SeamRecorder& recorder, StatisticsHost& host) : Statistics(host), recorder_(recorder) {
    recorder_.Note("new Statistics");
  }
  ~RecordingStatistics() override { recorder_.Note("~Statistics"); }

  [[nodiscard]] bool Load() override { return recorder_.Answer("Statistics::Load"); }
  [[nodiscard]] bool FlushAndClear() override { return recorder_.Answer("Statistics::FlushAndClear"); }
  void Update() override { recorder_.Note("Statistics::Update"); }
  uint16_t CurrentSlotIndex() const override { return kNoStatisticsLoaded; }
  void LockSpin() override {}
  void UnlockSpin() override {}
  bool IsSlotInUse(uint16_t /*index*/) const override { return false; }
  SlotCacheFigures MergedSlotFigures(uint16_t /*index*/) const override { return {}; }
  uint64_t WebRequests(uint16_t /*index*/) const override { return 0; }
  void SetMemoryBudget(uint64_t bytes) override { budget.store(bytes); }

  std::atomic<uint64_t> budget{0};

 private:
  SeamRecorder& recorder_;
};

// A job host without an instance: its own clock and settings, a log that
// keeps nothing, no database and no users.
class DetachedJobHost final : public JobHost {
 public:
  DetachedJobHost() : settings_(SettingsSource{&log_, "/nonexistent-vantorel-test/", "absent", false}) {}
  int64_t Now() const override { return static_cast<int64_t>(std::time(nullptr)); }
  int64_t NowMilliseconds() const override { return Now() * 1000; }
  const ServerSettings& Settings() const override { return settings_; }
  NSquemot::GeneralLog& InstanceLog() override { return log_; }
  std::shared_ptr<const NSquemot::LanguageTables> GetMessageTables() const override { return nullptr; }
  UserManager* Users() override { return nullptr; }
  Database* MainDatabase() override { return nullptr; }
  std::unique_lock<std::recursive_timed_mutex> LockMainDatabase() override {
    return std::unique_lock<std::recursive_timed_mutex>(mutex_);
  }
  [[nodiscard]] bool OpenMainDatabase(std::unique_ptr<ServerDatabase>& /*slot*/) override { return false; }
  void WakeMainLoop() override {}
  [[nodiscard]] bool StartJobThread(NSquemot::ThreadRoutineEx /*routine*/, void* /*argument*/) override {
    return false;
  }

 private:
  class DiscardingLog final : public NSquemot::GeneralLog {
   public:
    uint32_t LogText(uint32_t id, const char* /*text*/) override { return id; }
    uint32_t Flush() override { return 0; }
    size_t PendingCount() override { return 0; }
  };
  DiscardingLog log_;
  ServerSettings settings_;
  std::recursive_timed_mutex mutex_;
};

// The real scheduler with its calls recorded: the test reads what was
// queued, may make LoadJobs fail, and may have RunningJobCount and
// RunDueJobs answer as it says.
class RecordingJobScheduler final : public JobScheduler {
 public:
  RecordingJobScheduler(SeamRecorder& recorder, JobHost& host) : JobScheduler(host), host_(host), recorder_(recorder) {
    recorder_.Note("new JobScheduler");
  }
  ~RecordingJobScheduler() override { recorder_.Note("~JobScheduler"); }

  // Queues `stored_jobs` jobs named "Stored", due in a day, unless the test
  // made it fail.
  [[nodiscard]] bool LoadJobs() override {
    if (!recorder_.Answer("JobScheduler::LoadJobs")) return false;
    for (uint32_t i = 0; i < stored_jobs.load(); ++i) {
      auto job = std::make_unique<PlannedJob>("Stored");
      job->host = &host_;
      job->next_run = host_.Now() + 86400;
      JobScheduler::Insert(std::move(job), false);
    }
    return true;
  }
  int64_t NewJobId() override {
    recorder_.Note("JobScheduler::NewJobId");
    return JobScheduler::NewJobId();
  }
  std::unique_ptr<Job> NewBuiltInJob(BuiltInJob job) override {
    recorder_.Note(std::string("JobScheduler::NewBuiltInJob ") + BuiltInJobName(job));
    return JobScheduler::NewBuiltInJob(job);
  }
  void Insert(std::unique_ptr<Job> job, bool held) override {
    recorder_.Note("JobScheduler::Insert " + (job ? NSquemot::ToUtf8(job->name) : std::string("(null)")));
    if (job) {
      const std::lock_guard<std::mutex> hold(mutex_);
      inserted_.push_back({NSquemot::ToUtf8(job->name), job->id, job->plan, job->next_run});
    }
    JobScheduler::Insert(std::move(job), held);
  }
  uint32_t RunningJobCount() const override {
    ++running_polls;
    // A job that ends after a number of polls, for waits on running jobs.
    if (running_for_polls.load() > 0) {
      --running_for_polls;
      return 1;
    }
    return running.load() + JobScheduler::RunningJobCount();
  }
  uint32_t RunDueJobs(bool paused, int64_t now) override {
    recorder_.Note(paused ? "JobScheduler::RunDueJobs paused" : "JobScheduler::RunDueJobs");
    const uint32_t next = JobScheduler::RunDueJobs(paused, now);
    return next_due_ms.load() != 0 ? next_due_ms.load() : next;
  }
  void Clear(bool held) override {
    recorder_.Note(held ? "JobScheduler::Clear keep_lock" : "JobScheduler::Clear");
    JobScheduler::Clear(held);
  }

  // What the test reads of an inserted job.
  struct QueuedJob {
    std::string name;
    int64_t id = 0;
    JobPlan plan;
    int64_t next_run = kNoJobTime;
  };
  // The jobs given to Insert, as they were then, in the order of insertion.
  std::vector<QueuedJob> Jobs() const {
    const std::lock_guard<std::mutex> hold(mutex_);
    return inserted_;
  }

  std::atomic<uint32_t> stored_jobs{0};
  std::atomic<uint32_t> next_due_ms{0};           // when not 0, what RunDueJobs answers
  std::atomic<uint32_t> running{0};               // added to what RunningJobCount answers
  mutable std::atomic<int> running_for_polls{0};  // polls answered 1 before `running`
  mutable std::atomic<int> running_polls{0};

 private:
  JobHost& host_;
  SeamRecorder& recorder_;
  mutable std::mutex mutex_;
  std::vector<QueuedJob> inserted_;
};

class RecordingFileStore final : public FileStore {
 public:
  RecordingFileStore(SeamRecorder& recorder, int64_t id, std::string name, std::string path, int64_t creation_time,
                     int64_t upgrade_time = 0)
      : recorder_(recorder),
        id_(id),
        name_(std::move(name)),
        path_(std::move(path)),
        creation_time_(creation_time),
        upgrade_time_(upgrade_time) {}

  int64_t Id() const override { return id_; }
  const std::string& Name() const override { return name_; }
  const std::string& Path() const override { return path_; }
  int64_t CreationTime() const override { return creation_time_; }
  int64_t UpgradeTime() const override { return upgrade_time_; }
  void SetUpgradeTime(int64_t time) override {
    recorder_.Note("FileStore::SetUpgradeTime");
    upgrade_time_ = time;
  }
  [[nodiscard]] bool ReadFreeSpace() override { return recorder_.Answer("FileStore::ReadFreeSpace"); }
  uint64_t FreeSpace() const override { return uint64_t{1} << 30; }
  [[nodiscard]] bool LockForWriting() override { return recorder_.Answer("FileStore::LockForWriting"); }
  void UnlockWriting() override { recorder_.Note("FileStore::UnlockWriting"); }
  [[nodiscard]] bool CreateCounterDirectories(uint16_t top, uint16_t middle) override {
    return recorder_.Answer("FileStore::CreateCounterDirectories", std::to_string(top) + " " + std::to_string(middle));
  }
  [[nodiscard]] bool Save(Database& /*main_database*/, GeneralLog* /*log*/) override {
    return recorder_.Answer("FileStore::Save");
  }

 private:
  SeamRecorder& recorder_;
  int64_t id_;
  std::string name_;
  std::string path_;
  int64_t creation_time_;
  int64_t upgrade_time_;
};

// What the stores of the main database hold for the fake: LoadStores keeps
// these.
struct StoredFileStore {
  int64_t id = 0;
  int64_t creation_time = 0;
  int64_t upgrade_time = 0;
};

class RecordingStoreManager final : public StoreManager {
 public:
  explicit RecordingStoreManager(SeamRecorder& recorder) : recorder_(recorder) { recorder_.Note("new StoreManager"); }
  ~RecordingStoreManager() override { recorder_.Note("~StoreManager"); }

  [[nodiscard]] bool LoadStores(Database& /*main_database*/, std::string& path, GeneralLog* /*log*/) override {
    if (!recorder_.Answer("StoreManager::LoadStores", path)) return false;
    const std::lock_guard<std::mutex> hold(mutex_);
    for (const StoredFileStore& stored : stored_stores) {
      stores_[stored.id] = std::make_unique<RecordingFileStore>(recorder_, stored.id, "Stored", path,
                                                                stored.creation_time, stored.upgrade_time);
    }
    return true;
  }
  uint32_t StoreCount() const override {
    const std::lock_guard<std::mutex> hold(mutex_);
    return static_cast<uint32_t>(stores_.size());
  }
  FileStore* FindStore(int64_t id) override {
    const std::lock_guard<std::mutex> hold(mutex_);
    const auto found = stores_.find(id);
    return found == stores_.end() ? nullptr : found->second.get();
  }
  std::unique_ptr<FileStore> NewStore(const std::string& name, const std::string& path, int64_t now) override {
    recorder_.Note("StoreManager::NewStore " + name + " " + path);
    return std::make_unique<RecordingFileStore>(recorder_, 0, name, path, now);
  }
  [[nodiscard]] bool AddStore(Database& /*main_database*/, std::unique_ptr<FileStore> store,
                              GeneralLog* /*log*/) override {
    if (!recorder_.Answer("StoreManager::AddStore") || !store) return false;
    const std::lock_guard<std::mutex> hold(mutex_);
    const int64_t id = store->Id();
    stores_[id] = std::move(store);
    return true;
  }
  [[nodiscard]] bool UpgradeFileRecords(Database& /*main_database*/, Database& /*archive_database*/, std::string* path,
                                        GeneralLog* /*log*/, bool duplicates) override {
    return recorder_.Answer("StoreManager::UpgradeFileRecords",
                            std::string(path ? "path" : "no-path") + (duplicates ? " duplicates" : ""));
  }
  [[nodiscard]] bool LoadCounters(Database& /*main_database*/, std::string& /*path*/, GeneralLog* /*log*/) override {
    return recorder_.Answer("StoreManager::LoadCounters");
  }
  FileNameCounters Counters() const override { return counters; }
  [[nodiscard]] bool ApplyExtensionRemovals(Database& /*main_database*/, GeneralLog* /*log*/) override {
    return recorder_.Answer("StoreManager::ApplyExtensionRemovals");
  }
  [[nodiscard]] bool RecoverFileMoves(Database& /*main_database*/, const std::string& upload_root,
                                      GeneralLog* /*log*/) override {
    return recorder_.Answer("StoreManager::RecoverFileMoves", upload_root);
  }

  std::vector<StoredFileStore> stored_stores;  // set before the start-up
  FileNameCounters counters;

 private:
  SeamRecorder& recorder_;
  mutable std::mutex mutex_;
  std::map<int64_t, std::unique_ptr<FileStore>> stores_;
};

// Notes the reloads and purges and the users whose tokens were dropped;
// MaintainClientTokens answers `client_tokens_due`.
class RecordingContextMaintenance final : public ContextMaintenance {
 public:
  explicit RecordingContextMaintenance(SeamRecorder& recorder) : recorder_(recorder) {}
  [[nodiscard]] bool LoadUsers(AppContext& /*context*/, ServerDatabase& /*main*/) override {
    return recorder_.Answer("LoadUsers");
  }
  void ExpireIssuedTokens(AppContext& /*context*/, int64_t /*now*/) override {}
  void DropUserTokens(AppContext& /*context*/, const std::string& user) override {
    recorder_.Note("DropUserTokens " + user);
  }
  int64_t MaintainClientTokens(AppContext& /*context*/, int64_t /*now*/) override { return client_tokens_due.load(); }
  [[nodiscard]] bool PurgeRegistrations(AppContext& /*context*/, ServerDatabase& /*main*/) override {
    return recorder_.Answer("PurgeRegistrations");
  }
  void UnloadIdleServices(AppContext& /*context*/, int64_t /*now*/) override {}

  std::atomic<int64_t> client_tokens_due{kNothingDue};

 private:
  SeamRecorder& recorder_;
};

// One instance's recording fakes. The parts belong to the instance; the
// pointers to the last made ones are valid until it destroys them, the
// recorder for as long as this object lives.
struct RecordingSeams {
  InstanceSeams Seams() {
    InstanceSeams seams;
    seams.web_server = [this](ServerInstance& /*instance*/) {
      auto made = std::make_unique<RecordingWebServer>(recorder);
      web_server = made.get();
      return made;
    };
    seams.job_scheduler = [this](ServerInstance& instance) {
      auto made = std::make_unique<RecordingJobScheduler>(recorder, instance.job_host());
      job_scheduler = made.get();
      return made;
    };
    seams.statistics = [this](ServerInstance& instance) {
      auto made = std::make_unique<RecordingStatistics>(recorder, instance);
      statistics = made.get();
      return made;
    };
    seams.store_manager = [this](ServerInstance& /*instance*/) {
      auto made = std::make_unique<RecordingStoreManager>(recorder);
      store_manager = made.get();
      return made;
    };
    // Notes "InitializeUsers"; when it answers true, the context becomes
    // ready as `preparation_makes_ready` says.
    seams.initialize_users = [this](ServerInstance& /*instance*/, AppContext& context, GeneralLog& /*log*/,
                                    bool defer_allowed) {
      if (!recorder.Answer("InitializeUsers", defer_allowed ? "deferrable" : "")) return false;
      if (preparation_makes_ready) context.MarkReady();
      return true;
    };
    seams.context_maintenance = [this](ServerInstance& /*instance*/) {
      auto made = std::make_unique<RecordingContextMaintenance>(recorder);
      maintenance = made.get();
      return made;
    };
    seams.sms_spooler = [](ServerInstance& /*instance*/) { return std::make_unique<StandInSmsSpooler>(); };
    seams.sms_modem_provider = [] { return std::make_unique<StandInModemProvider>(); };
    seams.listener_setup_thread = RecordingListenerSetupThread;
    return seams;
  }

  SeamRecorder recorder;
  bool preparation_makes_ready = true;
  RecordingWebServer* web_server = nullptr;
  RecordingJobScheduler* job_scheduler = nullptr;
  RecordingStatistics* statistics = nullptr;
  RecordingStoreManager* store_manager = nullptr;
  RecordingContextMaintenance* maintenance = nullptr;
};

}  // namespace vantorel::test_support

#pragma once
// One named instance of the server and everything it owns: its settings, its
// log, its two database connections with their mutexes, the application
// context, the web site, the job queue, the hourly statistics and the file
// stores.
//
// The instance lives on the heap and counts its references: its own thread
// holds one (InstanceOwner), and every other thread that finds it in the
// instance table takes one (InstanceReference) and asks IsStopping() before
// it uses it. Destroy(), run by the owner thread, takes everything down in a
// fixed order while readers may still hold the object; the memory goes once
// the last reference is dropped. The members a reader may use on an instance
// it found (the state bytes, the log, the main service object) stay valid for
// as long as it holds its reference.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "database/server_database.h"
#include "database/server_database_owner.h"
#include "database/server_database_pool.h"
#include "documents/lock_wait_registry.h"
#include "foundation/log/protocol.h"
#include "server/app_context/app_context.h"
#include "server/instance/deferred_logon_removals.h"
#include "server/instance/instance_attached_files.h"
#include "server/instance/instance_environment.h"
#include "server/instance/instance_job_host.h"
#include "server/instance/instance_state.h"
#include "server/instance/main_instance_service.h"
#include "server/instance/mime_table.h"
#include "server/instance/sub_service_starts.h"
#include "server/seams/attached_file_services.h"
#include "server_core/service/instance_service.h"
#include "server_core/settings/server_settings.h"
#include "server_core/settings/settings_key_set.h"
#include "server_core/settings/settings_write_retry.h"
#include "statistics/statistics.h"
#include "statistics/statistics_host.h"

namespace vantorel {

// Message ids of the instance's life.
inline constexpr uint32_t kMsgInstanceStarted = 1000001;
inline constexpr uint32_t kMsgInstanceEnded = 1000002;
inline constexpr uint32_t kMsgInstanceUnusable = 1000010;

// How long a thread waits for the main database's mutex.
inline constexpr auto kMainDatabaseMutexWait = std::chrono::seconds(600);
// The main-database connections request paths share: a registration load
// takes a few milliseconds, so a handful serves hundreds of grants a second
// without more server sessions; a request waits this long for one.
inline constexpr std::size_t kPooledMainConnections = 8;
inline constexpr auto kPooledConnectionWait = std::chrono::seconds(10);

// "2.08.01.27(1.04.01.04 amd64 Vista Core)".
std::string InstanceVersionText();

class ServerInstance final : public NSquemot::ServerInstanceBase,
                             public ServerDatabaseOwner,
                             public InstanceServiceOwner,
                             public AttachedFileRegistrar,
                             public DocumentLinkParser,
                             public AppContextHost,
                             public StatisticsHost {
 public:
  // Builds the instance for `service_name` (null: the default instance) and
  // answers it with one reference, the caller's. Never null; an instance
  // that cannot run has IsUnusable() set.
  static ServerInstance* Create(const char* service_name, InstanceEnvironment environment);

  ServerInstance(const ServerInstance&) = delete;
  ServerInstance& operator=(const ServerInstance&) = delete;

  void AddReference() { references_.fetch_add(1, std::memory_order_relaxed); }
  // Frees the instance when this was the last reference.
  void ReleaseReference();

  // Takes the instance down (the owner thread, once): statistics written
  // back, jobs awaited and deleted, the web site stopped, databases and
  // context deleted, 1000002 logged, settings freed, the slot cleared, the
  // housekeeping loop woken, the remaining parts deleted.
  void Destroy();

  // ServerInstanceBase.
  const char* GetName() const override;
  uint8_t MessageLanguage() const override { return message_language_.load(std::memory_order_acquire); }
  const char* LogDirectory() const override;
  bool IsDefaultInstance() const override;

  // ServerDatabaseOwner.
  void AddDatabaseErrors(uint64_t count) override { database_errors_.fetch_add(count, std::memory_order_relaxed); }
  void DeferLogonRemoval(int32_t server_process_id, int64_t logon_key) override;
  [[nodiscard]] bool TakeDeferredLogonRemoval(int32_t server_process_id, int64_t* logon_key) override;
  [[nodiscard]] bool RunOnInstanceConnection(const std::function<bool(Database&)>& work) override;

  // InstanceServiceOwner.
  NSquemot::GeneralLog& ServiceLog() override { return log_; }

  // AppContextHost.
  void AddTrimmedBytes(uint64_t bytes) override { cache_trim_freed_.fetch_add(bytes, std::memory_order_relaxed); }
  uint64_t trimmed_bytes() const { return cache_trim_freed_.load(std::memory_order_relaxed); }
  // ServiceInstance: the setting webroot; no shared stylesheets before the
  // service subsystem names their folder.
  std::u16string_view WebRoot() const override;
  std::u16string_view SoapConfigDir() const override;
  std::u16string_view SharedTransformsFolder() const override { return {}; }
  bool VerifyStylesheetFiles() const override;
  bool SkipOutputDeclaration() const override;

  // StatisticsHost: read on the instance service thread by the roll-over,
  // which the start-up and the restart of the context never run beside.
  InstanceCounterReading InstanceCounters() override;
  JobCounters JobSchedulerCounters() override;
  bool DeleteStatisticsOn() override;
  bool WithReadyContext(const std::function<void(StatisticsContext&)>& read) override;
  void WebStatisticsDelta(WebStatistics& out, const WebStatistics* earlier, bool clear_users) override;
  // The running mail-synchronisation service, when it offers statistics.
  bool WithMailService(const std::function<void(MailStatisticsSource&)>& read) override;
  // The stored slots go through the main connection under its mutex; one
  // found lost is made again.
  std::unique_lock<std::recursive_timed_mutex> LockStatisticsDatabase() override { return LockMainDatabase(); }
  Database* OpenStatisticsDatabase() override;
  NSquemot::GeneralLog* StatisticsLog() override { return &log_; }
  bool WideTextParameters() override;

  // Opens the main database into `slot` unless it already holds one; false
  // when the connection is not made, after its errors went to `log` (when
  // given), with the slot emptied when `delete_on_failure`.
  [[nodiscard]] bool OpenMainDatabase(std::unique_ptr<ServerDatabase>& slot, NSquemot::GeneralLog* log,
                                      bool delete_on_failure);
  // Connections to the main database that request paths borrow for one
  // piece of work (the OAuth endpoints' registration loads), bounded and
  // reused across requests.
  ServerDatabasePool& main_database_pool() { return main_database_pool_; }
  // The same with the archive connection record and name.
  [[nodiscard]] bool OpenArchiveDatabase(std::unique_ptr<ServerDatabase>& slot, NSquemot::GeneralLog* log,
                                         bool delete_on_failure);

  // The records that let a user or document key use an uploaded file
  // (file_records.cpp). Each answers whether the call executed; its failure
  // went to the log. Without `connection` they run on the instance's main
  // connection under its mutex; a given holder is opened first when empty.
  //
  // Registers `path` (the stored path without the out-file prefix) for
  // `key`, with the name the file was uploaded under (none: NULL);
  // `uploaded` marks a file that came over HTTP rather than from a save-file
  // action.
  [[nodiscard]] bool AddFileRecord(std::u16string_view path, int64_t key, std::optional<std::u16string_view> name,
                                   NSquemot::GeneralLog* log, std::unique_ptr<ServerDatabase>* connection,
                                   bool uploaded);
  // Removes the record of `path` for `key`; `removed` says whether there was
  // one (a record of another key is not one).
  [[nodiscard]] bool DeleteFileRecord(bool& removed, std::u16string_view path, int64_t key, NSquemot::GeneralLog* log,
                                      std::unique_ptr<ServerDatabase>* connection);
  // Whether `key` may use `path`; with `file_name` and a yes, the name the
  // file was uploaded under (without one, the path's last component). An
  // empty `slot` gets a dedicated connection of its own that it keeps for
  // the next calls; one the server dropped is replaced, and a call that
  // finds its connection dead is tried once more on a new one (the test
  // changes nothing). Failures go to the instance log.
  [[nodiscard]] bool TestFileRecord(bool& allowed, std::u16string_view path, int64_t key,
                                    std::unique_ptr<ServerDatabase>* slot, std::u16string* file_name);

  // The first start-up of the constructor and the later retries; true when
  // the instance is ready to serve (instance_startup.cpp). Every problem goes
  // to `log`; a failing step of the constructor's start-up marks the
  // instance for a retry. Whatever the answer, the database mutexes and the
  // start-up lock are free again afterwards.
  [[nodiscard]] bool StartUp(const char* service_name, NSquemot::GeneralLog& log, bool from_constructor, bool reset);
  // The names the start-up gave the main and archive databases.
  const std::optional<std::u16string>& main_database_name() const { return main_database_name_; }
  const std::optional<std::u16string>& archive_database_name() const { return archive_database_name_; }
  // Held for writing by the start-up; jobs and request parsing read under it.
  std::shared_mutex& startup_lock() { return startup_lock_; }

  // The lock-wait registry, for the calling thread (see LockWaitRegistry).
  bool RegisterLockWaiter(std::atomic<uint8_t>* back_off);
  bool IsLockVictim();
  bool ClearLockWait();
  bool UnregisterLockWaiter();
  bool MarkLockVictim();
  // True when the calling thread, waiting for `owner`, must back off.
  bool CheckLockWait(uint32_t owner);
  LockWaitRegistry& lock_waits() { return lock_waits_; }

  // Records the link of an attached file in the save's link map and answers
  // whether it is accepted (see RegisterAttachedFileLink); the link's messages
  // go to its record in the instance's message language.
  [[nodiscard]] bool RegisterAttachedFile(const QString& link, const QString& field, AttachedFileLinkMap& links,
                                          NSquemot::RequestContext* context, uint16_t role,
                                          FileReferenceChecker* document_cache);
  // AttachedFileRegistrar: the same for a file of a save request, through the
  // attached-file services; without them nothing is recorded.
  void RegisterAttachedFile(const QString& source, const QString& link, const AttachedFileRequest& request) override;
  void set_attached_file_services(AttachedFileServices* services) { attached_file_services_ = services; }
  // The instance's own services, installed at construction.
  InstanceAttachedFiles& attached_files() { return attached_files_; }
  // DocumentLinkParser: the link's type from the application context's
  // registry; false while the instance has no context.
  [[nodiscard]] bool ParseDocumentLink(const QString& link, DocumentLink& parsed) override;

  uint8_t State() const { return state_.load(std::memory_order_acquire); }
  uint8_t StartupState() const { return startup_state_.load(std::memory_order_acquire); }
  void SetStateBits(uint8_t bits) { state_.fetch_or(bits, std::memory_order_acq_rel); }
  void ClearStateBits(uint8_t bits) { state_.fetch_and(static_cast<uint8_t>(~bits), std::memory_order_acq_rel); }
  void SetStartupStateBits(uint8_t bits) { startup_state_.fetch_or(bits, std::memory_order_acq_rel); }
  void ClearStartupStateBits(uint8_t bits) {
    startup_state_.fetch_and(static_cast<uint8_t>(~bits), std::memory_order_acq_rel);
  }
  bool IsStopping() const { return (State() & kInstanceStopping) != 0; }
  // What update-dad asked for (instance_state.h).
  DefinitionUpdateState& definition_update() { return definition_update_; }
  // Stopping, or without a slot and settings: the main loop does not run.
  bool IsUnusable() const { return IsStopping() || (State() & kInstanceHasSlot) == 0; }
  bool IsRunning() const { return IsRunningState(State()); }
  bool IsStarted() const;

  // Stops the main service unless it is already stop pending, then waits
  // without limit until its object is gone.
  void StopAndWait();

  // The sub-service objects: shared with the host thread that runs each, so
  // that neither side frees one under the other.
  std::shared_ptr<InstanceService> mail_sync_service() const;
  std::shared_ptr<InstanceService> sms_service() const;
  void set_mail_sync_service(std::shared_ptr<InstanceService> service);
  void set_sms_service(std::shared_ptr<InstanceService> service);
  // Forgets the object when it is still `service` (a host's end).
  void ForgetSubService(const InstanceService* service);
  // Drops both references (the stop, once their hosts had their time).
  void DropSubServices();
  // The hosts the service action started; the stop joins them.
  SubServiceStarts& sub_service_starts() { return sub_service_starts_; }

  // The main loop's figures.
  void AddRequestCount(uint32_t count) { request_counters_.fetch_add(count, std::memory_order_relaxed); }
  uint32_t request_counters() const { return request_counters_.load(std::memory_order_relaxed); }
  uint32_t base_loop_timeout() const { return base_loop_timeout_.load(std::memory_order_relaxed); }
  void set_base_loop_timeout(uint32_t timeout) { base_loop_timeout_.store(timeout, std::memory_order_relaxed); }
  // The keys whose settings changed since the last write; the main loop's
  // thread writes and clears them.
  SettingsKeySet& changed_keys() { return changed_keys_; }
  // Writes the settings when they changed and clears the changed keys.
  void WriteChangedSettings();
  ContextMaintenance* context_maintenance() const { return context_maintenance_.get(); }
  const InstanceEnvironment& environment() const { return environment_; }
  // Held for writing while mail profiles are loaded or their workers
  // removed.
  std::shared_mutex& entry_lock() { return entry_lock_; }
  // The pending logon removals (the idle pass retries them).
  DeferredLogonRemovals& deferred_logons() { return deferred_logons_; }

  // The instance's log; every message also goes to the environment's copy.
  NSquemot::GeneralLog& log() { return log_; }
  NSquemot::Protocol& protocol() { return protocol_; }
  // Null once the destruction deleted it; a reader holds the answer, not the
  // instance's member.
  std::shared_ptr<MainInstanceService> main_service() const;
  const std::optional<std::string>& service_name() const { return service_name_; }
  ServerSettings* settings() const { return settings_.get(); }
  AppContext* app_context() const { return app_context_.get(); }
  Statistics* statistics() const { return statistics_.get(); }
  JobScheduler* job_scheduler() const { return job_scheduler_.get(); }
  JobHost& job_host() { return job_host_; }
  InstanceWebSite* web_server() const { return web_server_.get(); }
  StoreManager* store_manager() const { return store_manager_.get(); }
  MimeTable& mime_table() { return mime_table_; }
  std::unique_ptr<ServerDatabase>& main_database() { return main_database_; }
  std::unique_ptr<ServerDatabase>& archive_database() { return archive_database_; }
  // The main database's mutex, waited for at most kMainDatabaseMutexWait;
  // the lock owns nothing when the wait ran out.
  std::unique_lock<std::recursive_timed_mutex> LockMainDatabase() {
#if defined(__SANITIZE_THREAD__)
    // g++ 12's ThreadSanitizer does not see a lock taken with a steady
    // deadline (pthread_mutex_clocklock) and then reports its unlock; a
    // wall-clock deadline goes through pthread_mutex_timedlock, which it sees.
    return std::unique_lock<std::recursive_timed_mutex>(main_database_mutex_,
                                                        std::chrono::system_clock::now() + kMainDatabaseMutexWait);
#else
    return std::unique_lock<std::recursive_timed_mutex>(main_database_mutex_, kMainDatabaseMutexWait);
#endif
  }
  // The main database's mutex when no other thread holds it.
  std::unique_lock<std::recursive_timed_mutex> TryLockMainDatabase() {
    return std::unique_lock<std::recursive_timed_mutex>(main_database_mutex_, std::try_to_lock);
  }
  // The database mutexes without a limit.
  std::unique_lock<std::recursive_timed_mutex> LockMainDatabaseForever() {
    return std::unique_lock<std::recursive_timed_mutex>(main_database_mutex_);
  }
  std::unique_lock<std::recursive_timed_mutex> LockArchiveDatabaseForever() {
    return std::unique_lock<std::recursive_timed_mutex>(archive_database_mutex_);
  }
  // The archive database's mutex when no other thread holds it.
  std::unique_lock<std::recursive_timed_mutex> TryLockArchiveDatabase() {
    return std::unique_lock<std::recursive_timed_mutex>(archive_database_mutex_, std::try_to_lock);
  }
  uint64_t database_errors() const { return database_errors_.load(std::memory_order_relaxed); }
  std::size_t DeferredLogonCount() { return deferred_logons_.Count(); }

 private:
  // The instance's log as the rest of the server sees it: the protocol, and
  // a copy of each message for the environment's log when there is one.
  class InstanceLog final : public NSquemot::GeneralLog {
   public:
    InstanceLog(NSquemot::Protocol& protocol, NSquemot::GeneralLog* copy) : protocol_(protocol), copy_(copy) {}
    uint32_t LogText(uint32_t id, const char* text) override;
    uint32_t Flush() override { return protocol_.Flush(); }
    size_t PendingCount() override { return protocol_.PendingCount(); }

   private:
    NSquemot::Protocol& protocol_;
    NSquemot::GeneralLog* copy_;
  };

  ServerInstance(const char* service_name, InstanceEnvironment environment);
  ~ServerInstance() override;

  // The construction steps after the parts exist.
  void Construct();
  // Reads the settings, loads the message table and opens the log sinks.
  void ReadSettingsAndOpenLog();
  // Claimed, with settings and a password digest: logs 1000001 and starts up.
  void StartClaimed(const std::string& version);
  [[nodiscard]] bool OpenDatabase(std::unique_ptr<ServerDatabase>& slot, DbConnectParams& params,
                                  const std::optional<std::u16string>& name, NSquemot::GeneralLog* log,
                                  bool delete_on_failure);
  void ReportStopStatus(uint32_t checkpoint, uint32_t wait_hint);
  void Step(int step);

  // The steps of StartUp; each answers false when the start-up ends there.
  void MarkStartUpFailure(bool from_constructor);
  void ReportStartProgress(bool from_constructor, uint32_t wait_hint);
  [[nodiscard]] bool CreateAppContext(NSquemot::GeneralLog& log, bool from_constructor);
  [[nodiscard]] bool FindMainDatabase(NSquemot::GeneralLog& log, bool from_constructor);
  [[nodiscard]] bool FindArchiveDatabase(NSquemot::GeneralLog& log, bool from_constructor);
  [[nodiscard]] bool PrepareDatabases(NSquemot::GeneralLog& log, bool from_constructor);
  [[nodiscard]] bool LoadFileStores(NSquemot::GeneralLog& log, bool from_constructor);
  [[nodiscard]] bool UpgradeFileStore(FileStore& store, std::string& path, NSquemot::GeneralLog& log);
  [[nodiscard]] bool CheckFileExtensions(NSquemot::GeneralLog& log, bool from_constructor);
  void QueueJobs(NSquemot::GeneralLog& log);

  InstanceEnvironment environment_;
  const std::optional<std::string> service_name_;
  std::atomic<uint32_t> references_{1};
  std::atomic<bool> destroyed_{false};

  std::unique_ptr<ServerSettings> settings_;
  std::unique_ptr<ServerDatabase> main_database_;
  std::recursive_timed_mutex main_database_mutex_;
  // Emptied wherever the main connection is dropped; lent connections are
  // given back before the web site's stop returns.
  ServerDatabasePool main_database_pool_{kPooledMainConnections, kPooledConnectionWait,
                                         [this](NSquemot::GeneralLog& log) {
                                           std::unique_ptr<ServerDatabase> slot;
                                           (void)OpenMainDatabase(slot, &log, true);  // the slot tells
                                           return slot;
                                         }};
  std::unique_ptr<ServerDatabase> archive_database_;
  std::recursive_timed_mutex archive_database_mutex_;
  std::unique_ptr<AppContext> app_context_;
  std::atomic<uint8_t> state_{0};
  std::atomic<uint8_t> startup_state_{0};
  DefinitionUpdateState definition_update_;
  std::unique_ptr<InstanceWebSite> web_server_;
  // Copies of the configured database names.
  std::optional<std::u16string> main_database_name_;
  std::optional<std::u16string> archive_database_name_;
  DeferredLogonRemovals deferred_logons_;
  MimeTable mime_table_;
  LockWaitRegistry lock_waits_;
  InstanceAttachedFiles attached_files_{*this};
  AttachedFileServices* attached_file_services_ = &attached_files_;

  // The log reads the language and directory from these copies, which never
  // change once the settings are read, so a reader that logs while the
  // settings are freed touches nothing freed.
  std::atomic<uint8_t> message_language_{0};
  std::string log_directory_;
  const std::string name_;  // from the service name
  NSquemot::Protocol protocol_;
  InstanceLog log_;

  mutable std::mutex main_service_lock_;
  std::shared_ptr<MainInstanceService> main_service_;   // guarded by main_service_lock_
  std::shared_ptr<InstanceService> mail_sync_service_;  // guarded by main_service_lock_
  std::shared_ptr<InstanceService> sms_service_;        // guarded by main_service_lock_
  SubServiceStarts sub_service_starts_;
  SettingsKeySet changed_keys_;
  SettingsWriteRetry settings_write_;
  std::unique_ptr<ContextMaintenance> context_maintenance_;
  std::shared_mutex entry_lock_;
  std::atomic<uint64_t> cache_trim_freed_{0};
  std::atomic<uint64_t> database_errors_{0};
  std::atomic<uint32_t> request_counters_{0};
  std::atomic<uint32_t> base_loop_timeout_{NSquemot::kDefaultLoopTimeout};
  // What the job scheduler and its jobs reach the instance through; made
  // before the scheduler and gone after it.
  InstanceJobHost job_host_{*this};
  std::unique_ptr<JobScheduler> job_scheduler_;
  std::unique_ptr<Statistics> statistics_;
  std::unique_ptr<StoreManager> store_manager_;
  // Held for writing by the start-up, for reading by jobs and request parsing.
  std::shared_mutex startup_lock_;
};

// The owner thread's reference: Destroy() and the release at its end.
class InstanceOwner {
 public:
  explicit InstanceOwner(ServerInstance* instance) : instance_(instance) {}
  InstanceOwner(const InstanceOwner&) = delete;
  InstanceOwner& operator=(const InstanceOwner&) = delete;
  ~InstanceOwner() {
    instance_->Destroy();
    instance_->ReleaseReference();
  }

  ServerInstance* operator->() const { return instance_; }
  ServerInstance& operator*() const { return *instance_; }
  ServerInstance* get() const { return instance_; }

 private:
  ServerInstance* instance_;
};

}  // namespace vantorel

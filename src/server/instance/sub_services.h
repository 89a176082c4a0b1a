#pragma once
// The two sub-services of an instance besides its main service: mail
// synchronisation, with one worker per mail profile, and the SMS server,
// with the transport providers of its settings file. Each object is shared
// between its instance and the host thread that runs its loop.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "mail/mail_service_host.h"
#include "mail/service/message_id.h"
#include "mail/smtp/mail_account.h"
#include "server/seams/sms.h"
#include "server_core/service/instance_service.h"
#include "statistics/statistics_host.h"
#include "users/user_seams.h"

namespace vantorel {

class ServerInstance;

// State bits of both sub-services.
inline constexpr uint8_t kSubServiceLeave = 0x01;
inline constexpr uint8_t kSubServicePaused = 0x02;
// Mail synchronisation only.
inline constexpr uint8_t kMailSyncReload = 0x08;
inline constexpr uint8_t kMailSyncDatabaseReady = 0x10;

// The names the console run gives the sub-services, which nothing registers.
inline constexpr const char* kConsoleMailSyncName = "vantorel_MailSync";
inline constexpr const char* kConsoleSmsName = "vantorel_SMS";

class SubService : public InstanceService {
 public:
  SubService(ServerInstance& instance, const char* service_name);

  uint8_t State() const { return state_.load(std::memory_order_acquire); }
  void SetStateBits(uint8_t bits) { state_.fetch_or(bits, std::memory_order_acq_rel); }
  void ClearStateBits(uint8_t bits) { state_.fetch_and(static_cast<uint8_t>(~bits), std::memory_order_acq_rel); }
  void AddRequestCount(uint32_t count) { request_counters_.fetch_add(count, std::memory_order_relaxed); }
  uint32_t request_counters() const { return request_counters_.load(std::memory_order_relaxed); }
  ServerInstance& instance() const { return instance_; }

 private:
  ServerInstance& instance_;
  std::atomic<uint8_t> state_{0};
  std::atomic<uint32_t> request_counters_{0};
};

// The profile load's outcome: the number of profiles, or none.
inline constexpr uint32_t kMsgMailProfilesLoaded = 1021200;
inline constexpr uint32_t kMsgMailProfileLoadFailed = 1021201;

// The mail-synchronisation service of an instance: one MailAccount worker
// per live mail profile, each with its sync thread. The worker map changes
// only on the service thread while it holds the instance's entry lock for
// writing; request threads look workers up under a read hold. Besides its
// workers it keeps the message counter that Message-IDs and stored message
// numbers come from, answers the workers' questions about their instance
// (MailServiceHost), hears of changed users (UserMailSync) and reports the
// workers' counters to the hourly statistics (MailStatisticsSource).
class MailSyncService final : public SubService,
                              public MailServiceHost,
                              public UserMailSync,
                              public MailStatisticsSource {
 public:
  // Reads the message counter when the instance has a main database.
  MailSyncService(ServerInstance& instance, const char* service_name);
  // Stops and deletes every worker.
  ~MailSyncService() override;
  const char* KindWord() const override { return "MailSync"; }

  // Sets the reload request to `reload` and wakes the loop.
  void Signal(bool reload);
  // Queues the removal of the worker of `profile_id`; the caller wakes the
  // loop.
  void RequestRemoval(int64_t profile_id);
  [[nodiscard]] bool HasRemovals();
  std::set<int64_t> TakeRemovals();

  // The service thread, under the instance's entry lock for writing.
  // Reads the profiles under the main database's mutex and makes a worker
  // for each profile without one (not started, not probed); the workers of
  // profiles that are gone are stopped and, once their threads ended,
  // deleted. A failed load removes every worker. Logs 1021200 with the
  // number of profiles, or 1021201.
  [[nodiscard]] bool LoadProfiles(NSquemot::GeneralLog& log);
  // Stops the worker of `profile_id`, takes it out of the map, waits until
  // its sync thread has ended and deletes it; false when there is none.
  bool RemoveWorker(int64_t profile_id);
  // Asks every worker to stop and deletes them all once every sync thread
  // has ended.
  void StopAllWorkers();

  // The service thread, without the instance's locks: the SMTP probe of
  // every worker the last load made, then the start of every worker's sync
  // thread (a running one stays as it is).
  void StartAllSyncs();
  // Asks every worker to stop; true once none runs (also without workers).
  bool AllWorkersStopped();
  uint32_t WorkerCount() const { return static_cast<uint32_t>(workers_.size()); }

  // Under a read hold of the instance's entry lock; null when the profile
  // has no worker.
  MailAccount* FindWorker(int64_t profile_id) const;

  // Reads the message counter from the store under the instance's
  // main-database mutex and marks the service kMailSyncDatabaseReady: no
  // profile is loaded before. False (logged) when the instance has no main
  // database or the read failed.
  [[nodiscard]] bool LoadImapMessageIdCounter();
  // A new Message-ID into `text` from the next counter value, which goes to
  // `counter`; answers the text's length. Any thread.
  std::size_t NewMessageId(MessageIdText text, std::int64_t& counter);
  // The last number handed out.
  std::int64_t message_counter() const { return message_counter_.load(std::memory_order_acquire); }

  // MailServiceHost: the accounts' view of the service and its instance.
  // The service stops with its leave bit or its instance.
  bool IsStopRequested() const override;
  NSquemot::GeneralLog& Log() override;
  std::vector<std::string> HostNames() const override;
  DbConnectParams& MainConnectParams() override;
  std::u16string MainDatabaseName() const override;
  ServerDatabaseOwner* StoreDatabaseOwner() override;
  bool UnicodeDatabase() const override;
  std::int64_t NextMessageNumber() override;
  UserManager* ReadyUserManager() override;
  std::chrono::milliseconds ServiceUserChangeWait() const override;

  // Marks the running workers whose service user is `user_key`, each under
  // its worker's spin word, so that they bind the user again; true when one
  // was marked.
  bool MarkServiceUserChanged(std::int64_t user_key);
  void NotifyUserChanged(int64_t user_key) override { (void)MarkServiceUserChanged(user_key); }
  // Sets `flag` on every running worker, under the worker's spin word.
  void FlagWorkers(uint8_t flag) override;

  // Every worker's counters as differences to the entry of its profile in
  // `earlier`, the worker count, the loop's wait and the control counts as
  // a difference to the earlier word.
  void StatisticsDelta(MailStatistics& out, const MailStatistics* earlier) override;

 private:
  // Stops the workers of `keys`, then deletes each once its thread ended.
  void RemoveWorkers(const std::set<int64_t>& keys);

  std::mutex removal_lock_;
  std::set<int64_t> removals_;  // guarded by removal_lock_
  // Computed once: the settings live as long as the instance.
  std::string message_id_host_;
  // Written by the service thread under the instance's entry lock for
  // writing and under worker_lock_; FindWorker's callers read it under a
  // read hold of the entry lock, the user notifications and the statistics
  // under worker_lock_ alone. The service thread reads it without either.
  // The notifications come from threads that may hold the main database's
  // mutex (a users reload), which a load takes inside the entry lock: a read
  // hold there could wait for ever. worker_lock_ is held only for short
  // steps that wait on nothing else.
  std::mutex worker_lock_;
  std::unordered_map<int64_t, std::unique_ptr<MailAccount>> workers_;
  // The service thread's: workers made by the last load whose SMTP probe
  // is still due.
  std::vector<int64_t> unprobed_;
  // On a cache line of its own (last, so the object's padding ends the
  // line): every thread that sends mail increments it.
  alignas(64) std::atomic<std::int64_t> message_counter_{0};
};

// One "[MODEM]" section of the SMS settings file: its lines, each followed
// by a line feed.
std::vector<std::string> ReadModemSections(const std::string& path);
// "<base><instance name>_smsservice.cfg".
std::string SmsSettingsPath(const ServerInstance& instance);

class SmsService final : public SubService {
 public:
  // Reads the settings file and starts every configured provider.
  SmsService(ServerInstance& instance, const char* service_name);
  // Stops and removes every provider, then the spooler.
  ~SmsService() override;
  const char* KindWord() const override { return "SMSServer"; }

  SmsSpooler* spooler() const { return spooler_.get(); }

 private:
  std::unique_ptr<SmsSpooler> spooler_;
};

}  // namespace vantorel

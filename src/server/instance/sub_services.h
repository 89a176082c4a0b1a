#pragma once
// The two sub-services of an instance besides its main service: mail
// synchronisation, with one worker per mail profile, and the SMS server,
// with the transport providers of its settings file. Each object is shared
// between its instance and the host thread that runs its loop.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "server/seams/mail_sync.h"
#include "server/seams/sms.h"
#include "server_core/service/instance_service.h"

namespace vantorel {

class ServerInstance;

// State bits of both sub-services.
inline constexpr uint8_t kSubServiceLeave = 0x01;
inline constexpr uint8_t kSubServicePaused = 0x02;
// Mail synchronisation only.
inline constexpr uint8_t kMailSyncFullReload = 0x04;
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

class MailSyncService final : public SubService {
 public:
  MailSyncService(ServerInstance& instance, const char* service_name);
  // Stops and deletes every worker.
  ~MailSyncService() override;
  const char* KindWord() const override { return "MailSync"; }

  // Asks for a reload of the profiles (a full one when `full`); 0 clears
  // the request.
  void Signal(uint8_t reload_bits);
  // Marks the worker of `profile_id` for removal and wakes the loop.
  void RequestRemoval(int64_t profile_id);
  [[nodiscard]] bool HasRemovals();
  std::set<int64_t> TakeRemovals();

  // Under the instance's entry lock for writing.
  [[nodiscard]] bool LoadProfiles();
  void StartAllSyncs();
  bool AllWorkersStopped();
  void StopAllWorkers();
  uint32_t WorkerCount();
  // Stops the worker of `profile_id`, waits until its sync thread has ended
  // and deletes it; false when there is none.
  bool RemoveWorker(int64_t profile_id);
  MailSyncProfiles* profiles() const { return profiles_.get(); }

 private:
  std::unique_ptr<MailSyncProfiles> profiles_;
  std::mutex removal_lock_;
  std::set<int64_t> removals_;  // guarded by removal_lock_
  std::mutex worker_lock_;
  MailSyncWorkerMap workers_;  // guarded by worker_lock_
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

#pragma once
// What the mail-synchronisation host asks of the mail subsystem: the
// workers of the mail profiles (one MailSyncWorker each). The mail subsystem
// implements it; until then the program runs with the stand-in below.
#include <cstdint>
#include <map>
#include <memory>

#include "mail/smtp/mail_sender.h"

namespace vantorel {

class MailSyncWorker {
 public:
  virtual ~MailSyncWorker() = default;
  // Starts the account's sync thread.
  virtual void StartSync() = 0;
  // Asks the sync thread to end.
  virtual void Stop() = 0;
  virtual bool IsSyncRunning() = 0;
  // The profile's counters, as differences to `previous` when given.
  virtual MailCounters GetCounters(const MailCounters* previous) = 0;
  // The key of the profile's service user.
  virtual std::int64_t service_user_id() const = 0;
  // Sets bits of the worker's settings byte under its spin word.
  virtual void SetSettingBits(std::uint8_t bits) = 0;
};

using MailSyncWorkerMap = std::map<int64_t, std::unique_ptr<MailSyncWorker>>;

class MailSyncProfiles {
 public:
  virtual ~MailSyncProfiles() = default;
  // Loads the mail profiles into `workers` (all of them when `full`, else
  // the changed ones); false on failure.
  [[nodiscard]] virtual bool LoadProfiles(bool full, MailSyncWorkerMap& workers) = 0;
};

// No profiles.
class StandInMailSyncProfiles final : public MailSyncProfiles {
 public:
  [[nodiscard]] bool LoadProfiles(bool /*full*/, MailSyncWorkerMap& /*workers*/) override { return true; }
};

}  // namespace vantorel

#pragma once
// What the mail-synchronisation host asks of the mail subsystem: the
// workers of the mail profiles (one MailSyncWorker each) and the message-id
// counter of the main database. The mail subsystem implements it; until
// then the program runs with the stand-in of stand_in_mail_sync.h.
#include <cstdint>
#include <map>
#include <memory>

namespace vantorel {

class ServerDatabase;

class MailSyncWorker {
 public:
  virtual ~MailSyncWorker() = default;
  // Starts the account's sync thread.
  virtual void StartSync() = 0;
  // Asks the sync thread to end.
  virtual void Stop() = 0;
  virtual bool IsSyncRunning() = 0;
};

using MailSyncWorkerMap = std::map<int64_t, std::unique_ptr<MailSyncWorker>>;

class MailSyncProfiles {
 public:
  virtual ~MailSyncProfiles() = default;
  // Loads the mail profiles into `workers` (all of them when `full`, else
  // the changed ones); false on failure.
  [[nodiscard]] virtual bool LoadProfiles(bool full, MailSyncWorkerMap& workers) = 0;
  // Reads the IMAP message-id counter from the main database; false on
  // failure.
  [[nodiscard]] virtual bool LoadImapMessageIdCounter(ServerDatabase& main_database) = 0;
};

// No profiles; the counter counts as loaded.
class StandInMailSyncProfiles final : public MailSyncProfiles {
 public:
  [[nodiscard]] bool LoadProfiles(bool /*full*/, MailSyncWorkerMap& /*workers*/) override { return true; }
  [[nodiscard]] bool LoadImapMessageIdCounter(ServerDatabase& /*main_database*/) override { return true; }
};

}  // namespace vantorel

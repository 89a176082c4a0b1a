#pragma once
// The worker of one mail profile: its SMTP side sends what the system
// composes, its IMAP side (the embedded session) keeps the profile's mailbox
// in step with the mail store on a sync thread of its own.
//
// The constructors never touch the network: the service builds accounts
// under the instance's write lock and main-database mutex, so the SMTP probe
// of a new profile account (ProbeSmtp) runs after both are released.
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "foundation/log/general_log.h"
#include "foundation/thread/thread_start.h"
#include "mail/imap/imap_session.h"
#include "mail/smtp/mail_profile_row.h"
#include "mail/smtp/smtp_sender.h"

namespace vantorel {

class MailAccount : public SmtpSender {
 public:
  // A long-lived worker from a profile row and the profile's folder rows;
  // `log` is the caller's, kept by the IMAP side.
  MailAccount(MailServiceHost* owner, const MailProfileRow& profile, std::span<const FolderRow> folders,
              NSquemot::GeneralLog* log);
  // A short-lived account for one connection test: the same server,
  // options, credentials and OAuth settings for the SMTP side and, when a
  // server is given, the IMAP side.
  static std::unique_ptr<MailAccount> MailAccountFromSettings(MailServiceHost* owner, std::int64_t service_user_id,
                                                              const SmtpSettings& settings);
  // Stops the sync loop at its next round and drops the folders; does not
  // wait for the sync thread (the service deletes an account only once
  // IsSyncRunning answered false).
  ~MailAccount() override;

  bool IsSyncRunning() override;
  MailCounters GetCounters(const MailCounters* previous) override;
  [[nodiscard]] bool Stop() override;

  // Starts the sync thread (ImapSyncThread on the session, a 1 MiB stack)
  // with the run flag set. False when one runs already, or when the thread
  // could not be started: the account then keeps no handle.
  [[nodiscard]] bool StartSync();
  // Asks the sync loop for a full resynchronisation of every folder; with
  // `signal` its thread is woken for it at once.
  void RequestFullSync(bool signal);
  // The sync thread the account watches from now on.
  void AdoptSyncThread(NSquemot::ThreadHandle thread) { sync_thread_ = std::move(thread); }

  ImapSession& session() { return session_; }
  const ImapSession& session() const { return session_; }
  // The service methods for new, changed and deleted messages; null when
  // the profile gives none.
  const std::u16string* NewMessageMethod() const { return MethodOrNull(method_new_); }
  const std::u16string* ChangedMessageMethod() const { return MethodOrNull(method_changed_); }
  const std::u16string* DeletedMessageMethod() const { return MethodOrNull(method_deleted_); }

  // Counted by the IMAP side.
  void CountUntaggedLine() { untagged_lines_.fetch_add(1, std::memory_order_relaxed); }
  void CountHandedOver() { handed_over_.fetch_add(1, std::memory_order_relaxed); }
  void CountOperationRecorded() { operations_recorded_.fetch_add(1, std::memory_order_relaxed); }

 protected:
  // Also once told to stop: Stop clears the session's run flag.
  bool IsAccountStopping() const override { return IsStopRequested() || !session_.IsRunning(); }

 private:
  struct FromSettingsTag {};
  MailAccount(FromSettingsTag tag, MailServiceHost* owner, std::int64_t service_user_id, const SmtpSettings& settings);

  static const std::u16string* MethodOrNull(const std::u16string& method) { return method.empty() ? nullptr : &method; }

  ImapSession session_{this};
  std::u16string method_new_;
  std::u16string method_changed_;
  std::u16string method_deleted_;
  std::atomic<std::uint64_t> untagged_lines_{0};
  std::atomic<std::uint64_t> handed_over_{0};
  std::atomic<std::uint64_t> operations_recorded_{0};
  NSquemot::ThreadHandle sync_thread_;  // invalid when none
};

}  // namespace vantorel

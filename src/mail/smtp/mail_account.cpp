/*
 * Builds a mail account from a profile row or from bare SMTP settings and starts, watches and
 * stops its IMAP sync thread. Both constructors hand the SMTP values to the base class and set up
 * the embedded session only when a server is named. StartSync passes that session to the thread,
 * and the other methods steer it through the session's run flag and wake event. Stopping takes two
 * steps: Stop asks, and a later IsSyncRunning sees that the thread ended and drops its handle.
 */
#include "mail/smtp/mail_account.h"

#include <chrono>

#include "mail/imap/folder_mapping_table.h"
#include "mail/imap/imap_sync_thread.h"

namespace vantorel {
namespace {

constexpr std::size_t kSyncThreadStack = std::size_t{1024} * 1024;

// Packs four row switches into the low bits: sntstt_psscnt and sntstt_avdfl alone give 0x01 | 0x08
// = 0x09. The changed mark (0x10) starts clear.
std::uint8_t ProfileSettingByte(const MailProfileRow& profile) {
  std::uint8_t settings = 0;
  if (profile.sntstt_psscnt) settings |= kSettingPassCount;
  if (profile.sntstt_pssfll) settings |= kSettingPassFull;
  if (profile.sntstt_pssatt) settings |= kSettingPassAttachments;
  if (profile.sntstt_avdfl) settings |= kSettingAvoidFiles;
  return settings;
}

// The text members are views into `profile`, so the row must outlive the result; the sender's
// constructor copies what it keeps.
SmtpSettings ProfileSmtpSettings(const MailProfileRow& profile) {
  return SmtpSettings{profile.smtp_srvr, profile.smtp_port, profile.smtp_sgnn, profile.smtp_usrid,
                      profile.smtp_pssw, profile.fdk1,      profile.smtp_scp};
}

}  // namespace

MailAccount::MailAccount(MailServiceHost* owner, const MailProfileRow& profile, std::span<const FolderRow> folders,
                         NSquemot::GeneralLog* log)
    : SmtpSender(owner, ProfileSettingByte(profile), profile.pdk, profile.hdr_prfnm, profile.hdr_frmadd,
                 profile.hdr_sndnm, profile.hdr_mlusr, ProfileSmtpSettings(profile), !profile.smtp_srvr.empty()),
      method_new_(profile.mthd_new),
      method_changed_(profile.mthd_chng),
      method_deleted_(profile.mthd_dlt) {
  // Without an IMAP server the session stays unconfigured, without even the log, and the folder
  // rows are ignored.
  if (profile.imap_srvr.empty()) return;
  session_.SetLog(log);
  session_.SetServer(profile.imap_srvr, profile.imap_port, profile.imap_sgnn);
  session_.SetCredentials(profile.imap_usrid, profile.imap_pssw);
  session_.SetOAuth(profile.fdk2, profile.imap_scp);
  session_.SetNegativeFolderList(profile.fldr_ngtlst);
  session_.SetMaxIdleConnections(profile.imap_mxnmoflg);
  session_.SetMlinpr(profile.imap_mlinpr);
  session_.SetFetchBatchSize(profile.imap_grnl);
  session_.SetAllowsUndelete(!profile.imap_avdund);
  for (const FolderRow& row : folders) {
    // A repeated or empty name, or a repeated placeholder, leaves the row out.
    (void)session_.folder_table().Add(row.fldr, row.mpptp, row.flags);
  }
}

// Credentials are built only when both user and password are given, while the profile constructor
// asks only for a server.
MailAccount::MailAccount(FromSettingsTag /*tag*/, MailServiceHost* owner, std::int64_t service_user_id,
                         const SmtpSettings& settings)
    : SmtpSender(owner, 0, 0, {}, {}, {}, service_user_id, settings,
                 !settings.user.empty() && !settings.password.empty()) {
  if (settings.server.empty()) return;
  session_.SetServer(settings.server, settings.port, settings.options);
  session_.SetCredentials(settings.user, settings.password);
  session_.SetOAuth(settings.oauth_profile_id, settings.oauth_scope);
}

std::unique_ptr<MailAccount> MailAccount::MailAccountFromSettings(MailServiceHost* owner, std::int64_t service_user_id,
                                                                  const SmtpSettings& settings) {
  // The constructor is private, which std::make_unique could not call.
  return std::unique_ptr<MailAccount>(new MailAccount(FromSettingsTag{}, owner, service_user_id, settings));
}

MailAccount::~MailAccount() {
  session_.ClearRunFlag();
  session_.WakeEvent().Set();
  session_.DropAllFolders();
  method_new_.clear();
  method_changed_.clear();
  method_deleted_.clear();
}

bool MailAccount::IsSyncRunning() {
  if (!sync_thread_.IsValid()) return false;
  // A zero wait only polls: a timeout means the thread still runs.
  if (!sync_thread_.Wait(std::chrono::milliseconds(0))) return true;
  sync_thread_ = NSquemot::ThreadHandle();
  return false;
}

bool MailAccount::StartSync() {
  if (IsSyncRunning()) return false;
  // Set before the thread exists, because an earlier Stop may have left the flag cleared and the
  // new loop must not find it so.
  session_.SetRunFlag();
  sync_thread_ = NSquemot::StartThreadEx(kSyncThreadStack, ImapSyncThread, &session_);
  return sync_thread_.IsValid();
}

void MailAccount::RequestFullSync(bool signal) {
  // Recorded before the event is set, so that the woken thread finds the request.
  session_.RequestFullSync();
  if (signal) session_.WakeEvent().Set();
}

bool MailAccount::Stop() {
  if (!IsSyncRunning()) return true;
  // The flag goes down before the wake, so that a woken loop sees it cleared. The call does not
  // wait; repeat it until it answers true.
  session_.ClearRunFlag();
  session_.WakeEvent().Set();
  return false;
}

// The counters are loaded one by one, so they are no common snapshot. `previous` must hold totals
// from a call with null, not differences: totals of 10 then 14 sent messages give 4.
MailCounters MailAccount::GetCounters(const MailCounters* previous) {
  MailCounters now;
  now.operations_recorded = operations_recorded_.load(std::memory_order_relaxed);
  now.messages_sent = messages_sent();
  now.untagged_lines = untagged_lines_.load(std::memory_order_relaxed);
  now.messages_handed_over = handed_over_.load(std::memory_order_relaxed);
  if (previous != nullptr) {
    now.operations_recorded -= previous->operations_recorded;
    now.messages_sent -= previous->messages_sent;
    now.untagged_lines -= previous->untagged_lines;
    now.messages_handed_over -= previous->messages_handed_over;
  }
  return now;
}

}  // namespace vantorel

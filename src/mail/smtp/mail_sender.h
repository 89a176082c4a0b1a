#pragma once
// What the SMTP and the IMAP side of a mail account share: the owning service,
// the profile's identity and the sender's identity. The operations arrive
// with the classes below (SmtpSender, MailAccount).
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/identity/request_context.h"
#include "foundation/sync/basic_lock.h"
#include "mail/mail_service_host.h"

namespace vantorel {

// Bits of the setting byte: the four conversion switches of received mail,
// then the mark that the service user's record changed.
inline constexpr std::uint8_t kSettingPassCount = 0x01;        // sntstt_psscnt
inline constexpr std::uint8_t kSettingPassFull = 0x02;         // sntstt_pssfll
inline constexpr std::uint8_t kSettingPassAttachments = 0x04;  // sntstt_pssatt
inline constexpr std::uint8_t kSettingAvoidFiles = 0x08;       // sntstt_avdfl
inline constexpr std::uint8_t kSettingServiceUserChanged = 0x10;

// Five counters of an account for the statistics.
struct MailCounters {
  std::uint64_t operations_recorded = 0;
  std::uint64_t messages_sent = 0;
  std::uint64_t untagged_lines = 0;
  std::uint64_t messages_handed_over = 0;
  std::uint64_t reserved = 0;  // always 0
};

// The sender display name ready for a header: pure ASCII as it is, anything
// else one RFC 2047 word "=?UTF-8?B?...?=" of its UTF-8 bytes.
std::string PrepareSenderName(std::u16string_view name);

class MailSender {
 public:
  MailSender(const MailSender&) = delete;
  MailSender& operator=(const MailSender&) = delete;
  // Clears the service-user context before it goes.
  virtual ~MailSender();

  // True while the sync thread runs; an ended thread's handle is closed.
  virtual bool IsSyncRunning() = 0;
  // The counters; with `previous`, each as the difference to it.
  virtual MailCounters GetCounters(const MailCounters* previous) = 0;
  // Asks the sync thread to end: false while it still runs, true once it
  // has ended (or never ran).
  [[nodiscard]] virtual bool Stop() = 0;

  // The owner service's stop flag.
  bool IsStopRequested() const { return owner_ != nullptr && owner_->IsStopRequested(); }

  MailServiceHost* owner() const { return owner_; }
  std::uint8_t settings() const { return settings_.load(std::memory_order_acquire); }
  std::int64_t profile_id() const { return profile_id_; }
  const std::u16string& profile_name() const { return profile_name_; }
  const std::string& from_address() const { return from_address_; }
  const std::string& sender_name() const { return sender_name_; }
  std::int64_t service_user_id() const { return service_user_id_; }
  // The caller identity of the service user (for OAuth token requests and
  // hand-overs), bound on demand under its spin word; made for no user cache.
  NSquemot::RequestContext& service_context() { return service_context_; }
  NSquemot::ListSpinWord& service_context_lock() { return service_context_lock_; }
  // The next value of the instance's message counter.
  std::int64_t NextMessageNumber() { return owner_ == nullptr ? 0 : owner_->NextMessageNumber(); }

  // Keeps the service user bound to service_context(), under its spin word.
  // A binding whose user changed (kSettingServiceUserChanged) is dropped
  // first, and the account then waits the owner's ServiceUserChangeWait,
  // again as long as the mark comes back, in rounds that end once the
  // account stops (false, nothing bound). With `release` the binding goes:
  // true when there was one. Otherwise true when the service user is bound,
  // the earlier binding or a new one through the owner's ready user manager.
  [[nodiscard]] bool BindServiceUser(bool release);
  // Sets `bits` of the settings byte under the service-context spin word,
  // which BindServiceUser holds while it reads them.
  void SetSettingBits(std::uint8_t bits);
  // The user manager of the current binding; null while none is bound.
  UserManager* service_user_manager() const { return service_user_manager_; }

 protected:
  // From a profile: the switches, the names and the service user.
  MailSender(MailServiceHost* owner, std::uint8_t settings, std::int64_t profile_id, std::u16string_view profile_name,
             std::u16string_view from_address, std::u16string_view sender_name, std::int64_t service_user_id);

  // Whether the account's waits are to end: its owner stops. An account
  // with a sync side also ends them once told to stop.
  virtual bool IsAccountStopping() const { return IsStopRequested(); }

 private:
  // Waits the owner's ServiceUserChangeWait; false once the account stops.
  bool WaitOutUserChange();

  std::atomic<std::uint8_t> settings_;
  MailServiceHost* owner_;  // not owned
  std::int64_t profile_id_;
  std::u16string profile_name_;
  NSquemot::RequestContext service_context_{nullptr};
  NSquemot::ListSpinWord service_context_lock_;  // guards service_context_, service_user_manager_
  UserManager* service_user_manager_ = nullptr;  // not owned
  std::string from_address_;                     // UTF-8; empty when the profile gives none
  std::string sender_name_;                      // prepared; empty when the profile gives none
  std::int64_t service_user_id_;
};

}  // namespace vantorel

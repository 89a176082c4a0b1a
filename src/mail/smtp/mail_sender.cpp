/*
 * Keeps the identity a mail account sends with and binds its service user to a request context on
 * demand. SetSettingBits marks that the user changed; the next BindServiceUser on a bound context
 * drops the binding, waits with the lock released, and then binds again unless a release was asked
 * for. The spin word covers both the mark and the binding.
 */
#include "mail/smtp/mail_sender.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "foundation/encoding/mime_words.h"
#include "foundation/text/utf.h"
#include "users/user_manager.h"

namespace vantorel {
namespace {

// A wait after a change of the service user looks this often whether the
// account stops.
constexpr auto kUserChangeRound = std::chrono::milliseconds(250);

}  // namespace

std::string PrepareSenderName(std::u16string_view name) {
  const std::string utf8 = NSquemot::ToUtf8(name);
  const auto length = static_cast<std::int64_t>(utf8.size());
  // The first call has no output buffer and yields the size to allocate; the second writes the
  // text, and its answer sets the final length.
  std::string prepared(static_cast<std::size_t>(NSquemot::EncodeMimeWord(utf8.data(), length, nullptr, nullptr)), '\0');
  prepared.resize(static_cast<std::size_t>(NSquemot::EncodeMimeWord(utf8.data(), length, prepared.data(), nullptr)));
  return prepared;
}

MailSender::MailSender(MailServiceHost* owner, std::uint8_t settings, std::int64_t profile_id,
                       std::u16string_view profile_name, std::u16string_view from_address,
                       std::u16string_view sender_name, std::int64_t service_user_id)
    : settings_(settings),
      owner_(owner),
      profile_id_(profile_id),
      profile_name_(profile_name),
      from_address_(NSquemot::ToUtf8(from_address)),
      sender_name_(sender_name.empty() ? std::string() : PrepareSenderName(sender_name)),
      service_user_id_(service_user_id) {}

MailSender::~MailSender() {
  const NSquemot::ListSpinHold hold(service_context_lock_);
  service_context_.Reset();
}

void MailSender::SetSettingBits(std::uint8_t bits) {
  // A mark arriving during a bind waits here until the bind is over, so it stays set for the next
  // call instead of being cleared unseen.
  const NSquemot::ListSpinHold hold(service_context_lock_);
  settings_.fetch_or(bits, std::memory_order_acq_rel);
}

// Sleeps in rounds of at most 250 ms: a wait of 600 ms becomes about 250, 250 and 100. The stop
// test comes before the deadline test, so a stopping account gets false even when the wait is
// zero, as it is without an owner.
bool MailSender::WaitOutUserChange() {
  const std::chrono::milliseconds wait =
      owner_ == nullptr ? std::chrono::milliseconds(0) : owner_->ServiceUserChangeWait();
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (IsAccountStopping()) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kUserChangeRound, deadline - now));
  }
}

bool MailSender::BindServiceUser(bool release) {
  NSquemot::ListSpinWord& lock = service_context_lock_;
  lock.Lock();
  const auto bound = [this] { return (service_context_.flags & NSquemot::kContextHoldsUser) != 0; };
  const auto clear_changed = [this] {
    settings_.fetch_and(static_cast<std::uint8_t>(~kSettingServiceUserChanged), std::memory_order_acq_rel);
  };
  const auto changed = [this] { return (settings() & kSettingServiceUserChanged) != 0; };
  // A mark matters here only while a user is bound; an unbound context holds nothing to give up,
  // and the mark is cleared when it binds.
  if (bound() && changed()) {
    // The user's entry is about to go (or the whole table is): the holds go
    // now, so that the reload is not kept waiting, and the account keeps
    // away from the users until the marks stop coming.
    service_context_.Reset();
    service_user_manager_ = nullptr;
    do {
      // Cleared before the lock is released, so a mark found after the wait is a new one and
      // starts another round. The lock must be free meanwhile, or SetSettingBits would spin for
      // the whole wait.
      clear_changed();
      lock.Unlock();
      const bool waited = WaitOutUserChange();
      lock.Lock();
      if (!waited) {
        lock.Unlock();
        return false;
      }
    } while (changed());
  }
  bool answer = false;
  if (release) {
    // Binding state is tested afresh, since another thread may have bound during the wait. If the
    // change above already dropped the binding and nobody renewed it, a release answers false.
    clear_changed();
    answer = bound();
    if (answer) {
      service_context_.Reset();
      service_user_manager_ = nullptr;
    }
  } else if (bound()) {
    answer = true;
  } else if (UserManager* users = owner_ == nullptr ? nullptr : owner_->ReadyUserManager()) {
    // Cleared before binding, as the new binding makes the old mark obsolete. Without an owner or
    // a ready user manager this branch is skipped, the mark stays and the answer is false.
    clear_changed();
    service_user_manager_ = users;
    answer = users->BindUser(service_context_, service_user_id_);
  }
  lock.Unlock();
  return answer;
}

}  // namespace vantorel

/*
 * Releases what a request was bound to and works out the role it acts in. The destructor runs
 * Reset too, so read holds end the same way at reuse and at destruction. SelectRole only answers a
 * role, while CurrentRole also stores its choice in the context.
 */
#include "foundation/identity/request_context.h"

#include <QStringView>

#include "foundation/cache/cache_entry.h"

namespace NSquemot {
namespace {

// A role number of a list: decimal digits only, 0 to 65535.
bool ParseRoleNumber(QStringView part, uint16_t& role) {
  // Five digits at most keep the value within 99999, far from overflow; "70000" then fails the
  // range check below, and "00012" reads as 12.
  if (part.isEmpty() || part.size() > 5) return false;
  uint32_t value = 0;
  for (const QChar unit : part) {
    if (unit < QLatin1Char('0') || unit > QLatin1Char('9')) return false;
    value = value * 10 + static_cast<uint32_t>(unit.unicode() - u'0');
  }
  if (value > 0xFFFF) return false;
  role = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

RequestContext::RequestContext(ReadHoldable* users) : user_manager(users) {}

RequestContext::~RequestContext() { Reset(); }

void RequestContext::Reset() {
  // The entry is unlocked before the cache, so its lock words are touched while the cache is still
  // held. Clearing the flag and pointers below keeps a second call from unlocking twice.
  if ((flags & kContextHoldsUser) != 0 && user_entry != nullptr) {
    user_entry->EntryLockWords().UnlockRead();
    if (user_manager != nullptr) user_manager->UnlockRead();
  }
  if (session != nullptr) session->UnlockRead();
  if (web_auth_token != nullptr) web_auth_token->UnlockRead();
  web_auth_token = nullptr;
  role_set.clear();
  current_role = 0;
  login_name.reset();
  password_or_token.Reset();
  basic_name.reset();
  basic_password.reset();
  flags2 &= static_cast<uint8_t>(~kContextImpersonating);
  session_id = 0;
  session = nullptr;
  user_entry = nullptr;
  flags = 0;
  authentication_source = 0;
  authentication_kind = 0;
  impersonator_id = 0;
}

uint16_t RequestContext::SelectRole(const QString& roles) const {
  if (current_role == 0) return user_entry != nullptr ? user_entry->PickRole(roles) : current_role;
  // The parts between commas, empty ones included, in order.
  const QStringView list(roles);
  qsizetype start = 0;
  while (start <= list.size()) {
    qsizetype end = list.indexOf(QLatin1Char(','), start);
    if (end < 0) end = list.size();
    uint16_t role = 0;
    // List order decides, not the current role: with current role 7 and 12 switchable, "12,7"
    // gives 12. Unreadable parts are passed over.
    if (ParseRoleNumber(list.mid(start, end - start), role) && (role == current_role || role_set.contains(role))) {
      return role;
    }
    start = end + 1;
  }
  return current_role;
}

uint16_t* RequestContext::CurrentRole() {
  if (role_set.empty()) return nullptr;
  const uint16_t preferred = user_entry != nullptr ? user_entry->DefaultRole() : 0;
  // Overwrites an earlier choice on every call. The set is unordered, so which role comes first is
  // unspecified.
  current_role = user_entry != nullptr && role_set.contains(preferred) ? preferred : *role_set.begin();
  return &current_role;
}

bool RequestContext::MayImpersonate(const BoundUser& other) const {
  return user_entry != nullptr && user_entry->MayImpersonate(other);
}

}  // namespace NSquemot

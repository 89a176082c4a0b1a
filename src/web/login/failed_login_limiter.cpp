/*
 * Keeps recent failure times per key and works out how long a further check must wait. RefusedFor
 * is asked before a check, then RecordFailure or RecordSuccess reports how it went. Each key has a
 * track in tracks_ and a node in ages_, tied by the stored iterator, so both must be added and
 * removed together. The public methods take mutex_, while WaitFor and Add rely on it being held
 * already.
 */
#include "web/login/failed_login_limiter.h"

#include <algorithm>

#include "foundation/text/utf.h"
#include "users/login_name.h"

namespace vantorel {

std::string FailedLoginLimiter::NameKey(std::string_view name) {
  // Folded as the user table folds login names.
  return "n" + NSquemot::ToUtf8(FoldedLoginName(NSquemot::ToUtf16(name)));
}

std::string FailedLoginLimiter::AddressKey(uint32_t address) {
  std::string key = "a";
  key.append(reinterpret_cast<const char*>(&address), sizeof address);
  return key;
}

int64_t FailedLoginLimiter::WaitFor(const std::string& key, uint32_t limit, int64_t now) {
  const auto found = tracks_.find(key);
  if (found == tracks_.end()) return 0;
  std::deque<int64_t>& failures = found->second.failures;
  while (!failures.empty() && failures.front() + limits_.window_seconds <= now) failures.pop_front();
  if (failures.empty()) {
    // The list node goes first, since its iterator is stored in the track erased next.
    ages_.erase(found->second.age);
    tracks_.erase(found);
    return 0;
  }
  // A limit of 0 never refuses; the size test also keeps the index below from going negative.
  if (limit == 0 || failures.size() < limit) return 0;
  // The slot of the failure `limit` places from the end frees first.
  const int64_t frees_at = failures[failures.size() - limit] + limits_.window_seconds;
  // With limit 3, a window of 900 and failures at 100, 200 and 300, a check at 400 waits 100 + 900
  // - 400 = 600 seconds. The floor of 1 keeps a refusal from reading as 0 if times were added out
  // of order.
  return std::max<int64_t>(frees_at - now, 1);
}

bool FailedLoginLimiter::Add(const std::string& key, uint32_t limit, int64_t now) {
  auto found = tracks_.find(key);
  if (found == tracks_.end()) {
    // Makes room for the new key, dropping several tracks if SetLimits has lowered the capacity.
    // ages_.front() is the key being erased, so it is popped only afterwards.
    while (!tracks_.empty() && tracks_.size() >= limits_.capacity) {
      tracks_.erase(ages_.front());
      ages_.pop_front();
    }
    if (limits_.capacity == 0) return false;
    ages_.push_back(key);
    found = tracks_.emplace(key, Track{{}, std::prev(ages_.end())}).first;
  } else {
    // Splicing moves the node without invalidating the iterator in the track.
    ages_.splice(ages_.end(), ages_, found->second.age);
  }
  std::deque<int64_t>& failures = found->second.failures;
  while (!failures.empty() && failures.front() + limits_.window_seconds <= now) failures.pop_front();
  // Taken after pruning, so only the failure that reaches the limit returns true: with limit 3 the
  // third does, the fourth finds 3 already there and does not.
  const std::size_t before = failures.size();
  failures.push_back(now);
  // Only the newest `limit` failures decide when a slot frees.
  while (limit != 0 && failures.size() > limit) failures.pop_front();
  return limit != 0 && before < limit && failures.size() == limit;
}

int64_t FailedLoginLimiter::RefusedFor(std::string_view name, uint32_t address, int64_t now) {
  const std::lock_guard<std::mutex> lock(mutex_);
  int64_t wait = WaitFor(AddressKey(address), limits_.per_address, now);
  if (!name.empty()) wait = std::max(wait, WaitFor(NameKey(name), limits_.per_name, now));
  return wait;
}

bool FailedLoginLimiter::RecordFailure(std::string_view name, uint32_t address, int64_t now) {
  const std::lock_guard<std::mutex> lock(mutex_);
  bool tripped = Add(AddressKey(address), limits_.per_address, now);
  // The address is added in its own statement above, so a trip there does not skip counting the
  // name.
  if (!name.empty() && Add(NameKey(name), limits_.per_name, now)) tripped = true;
  return tripped;
}

void FailedLoginLimiter::RecordSuccess(std::string_view name) {
  if (name.empty()) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  // Only the name's track goes; failures counted for the address stay.
  const auto found = tracks_.find(NameKey(name));
  if (found == tracks_.end()) return;
  ages_.erase(found->second.age);
  tracks_.erase(found);
}

void FailedLoginLimiter::SetLimits(const FailedLoginLimits& limits) {
  const std::lock_guard<std::mutex> lock(mutex_);
  limits_ = limits;
}

std::size_t FailedLoginLimiter::TrackedCount() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return tracks_.size();
}

}  // namespace vantorel

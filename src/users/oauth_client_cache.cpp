/*
 * Keeps recently read grants by client id behind one mutex, with the generation number tying loads
 * to invalidations. A loader that finds nothing takes the generation, reads the database and
 * passes both to Store. Grants are shared and immutable inside, so copying them needs no lock.
 */
#include "users/oauth_client_cache.h"

#include <algorithm>
#include <utility>

namespace vantorel {

std::unique_ptr<OAuthGrant> OAuthClientCache::Find(std::string_view client_id, int64_t now) const {
  std::shared_ptr<const OAuthGrant> held;
  {
    const std::lock_guard<std::mutex> guard(lock_);
    const auto found = entries_.find(client_id);
    if (found == entries_.end() || !Current(found->second, now)) return nullptr;
    held = found->second.grant;
  }
  // Copied outside the lock: the shared entry stays while it is copied even
  // when the cache drops it meanwhile.
  auto copy = std::make_unique<OAuthGrant>(*held);
  copy->created = now;
  return copy;
}

uint64_t OAuthClientCache::generation() const {
  const std::lock_guard<std::mutex> guard(lock_);
  return generation_;
}

void OAuthClientCache::Store(const OAuthGrant& grant, int64_t now, uint64_t generation) {
  // Also ensures that a full map is never empty when the oldest entry is looked for below.
  if (capacity_ == 0) return;
  auto kept = std::make_shared<const OAuthGrant>(grant);
  const std::lock_guard<std::mutex> guard(lock_);
  // A load begun at generation 4 is discarded if Invalidate has since made it 5.
  if (generation != generation_) return;
  const auto found = entries_.find(grant.client_id);
  if (found != entries_.end()) {
    found->second = Entry{std::move(kept), now};
    return;
  }
  if (entries_.size() >= capacity_) {
    std::erase_if(entries_, [&](const auto& entry) { return !Current(entry.second, now); });
  }
  if (entries_.size() >= capacity_) {
    const auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
      return a.second.read_at < b.second.read_at;
    });
    entries_.erase(oldest);
  }
  entries_.emplace(grant.client_id, Entry{std::move(kept), now});
}

void OAuthClientCache::Invalidate() {
  // Declared outside the locked scope, so the dropped entries are destroyed after the mutex is
  // released.
  EntryMap dropped;
  {
    const std::lock_guard<std::mutex> guard(lock_);
    ++generation_;
    dropped.swap(entries_);
  }
}

std::size_t OAuthClientCache::size() const {
  const std::lock_guard<std::mutex> guard(lock_);
  return entries_.size();
}

}  // namespace vantorel

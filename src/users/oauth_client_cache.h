#pragma once
// A short-lived cache of the service clients' registrations, so that a
// client-credentials grant costs no database round trip while its client's
// registration stays as it was. Entries hold what a grant needs of the
// registration, the secret as its digest only; the secret is still checked
// against that digest on every grant.
//
// The instance empties the cache after every commit that wrote a row of the
// registrations' tables (save, erase, remove, metadata), so that its own
// changes apply to the next grant. A change this instance does not make (a
// second instance on the same database, a hand-written statement) is seen
// once the entry's short lifetime has run out.
//
// A load reads the generation before it asks the database and files its
// result under that generation only: a load that overlapped an emptying may
// have read the row as it was before the commit, and is then not kept.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "foundation/crypto/string_key_hash.h"
#include "users/oauth_grant.h"

namespace vantorel {

// How many service clients the cache holds, and for how many seconds an
// entry serves after it was read.
inline constexpr std::size_t kOAuthClientCacheCapacity = 256;
inline constexpr int64_t kOAuthClientCacheLifetime = 10;

class OAuthClientCache {
 public:
  explicit OAuthClientCache(std::size_t capacity = kOAuthClientCacheCapacity,
                            int64_t lifetime = kOAuthClientCacheLifetime)
      : capacity_(capacity), lifetime_(lifetime) {}
  OAuthClientCache(const OAuthClientCache&) = delete;
  OAuthClientCache& operator=(const OAuthClientCache&) = delete;
  ~OAuthClientCache() = default;

  // A copy of the registration filed under `client_id` (byte for byte) that
  // was read less than the lifetime before `now` (seconds since 1970), or
  // null. The copy's creation time is `now`.
  std::unique_ptr<OAuthGrant> Find(std::string_view client_id, int64_t now) const;
  // What a load reads before it asks the database, for Store.
  uint64_t generation() const;
  // Files `grant` (read at `now`) under its client id unless the cache was
  // emptied since `generation` was read. A full cache first drops the
  // entries whose time is up, then the one read longest ago.
  void Store(const OAuthGrant& grant, int64_t now, uint64_t generation);
  // Drops every entry and starts a new generation: a registration was
  // written.
  void Invalidate();
  std::size_t size() const;

 private:
  struct Entry {
    std::shared_ptr<const OAuthGrant> grant;
    int64_t read_at = 0;
  };
  using EntryMap = std::unordered_map<std::string, Entry, NSquemot::Crc64KeyHash, std::equal_to<>>;

  bool Current(const Entry& entry, int64_t now) const {
    return now >= entry.read_at && now - entry.read_at < lifetime_;
  }

  const std::size_t capacity_;
  const int64_t lifetime_;
  mutable std::mutex lock_;
  EntryMap entries_;         // guarded by lock_
  uint64_t generation_ = 0;  // guarded by lock_
};

}  // namespace vantorel

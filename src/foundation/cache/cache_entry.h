#pragma once
// The bases of every cache entry: entry-form lock words, the idle test, the
// last access time and, for the sized caches, the size an entry accounts for.
// Every entry is born write-held by the thread that creates it; that thread
// fills it and then releases or downgrades the hold.
#include <atomic>
#include <cstdint>
#include <ctime>

#include "foundation/cache/delete_ability.h"
#include "foundation/sync/lock_words.h"

namespace NSquemot {

class AbsoluteAbstractCacheEntry : public EntryLockWords {
 public:
  virtual ~AbsoluteAbstractCacheEntry() = default;
};

class VeryAbstractCacheEntry : public AbsoluteAbstractCacheEntry, public DeleteAbility {
 public:
  VeryAbstractCacheEntry() { LockWrite(); }

  // Idle: no reader, no pin and no writer.
  bool CanDelete() const override { return EntryLockWords::CanDelete(); }
};

class AccessStamp {
 public:
  explicit AccessStamp(int64_t last_access) : last_access_(last_access) {}
  virtual ~AccessStamp() = default;

  int64_t LastAccess() const { return last_access_.load(std::memory_order_relaxed); }
  // Stores `now` and answers the previous access time.
  int64_t Touch(int64_t now) { return last_access_.exchange(now, std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> last_access_;  // seconds since the epoch
};

class CacheEntry : public VeryAbstractCacheEntry, public AccessStamp {
 public:
  CacheEntry() : AccessStamp(std::time(nullptr)) {}
};

class SizedCacheEntry : public CacheEntry {
 public:
  // The entry's content as one block, or null when it has none.
  virtual const char* Data() const = 0;
  // Length of that content in bytes.
  virtual uint64_t Length() const = 0;
  // Memory the entry accounts for; the only size the cache bases ask for.
  virtual uint64_t Size() const = 0;
};

}  // namespace NSquemot

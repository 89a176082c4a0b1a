#pragma once
// Root of the caches: the cache-form lock words, taken before any entry's.
#include <cstdint>

#include "foundation/sync/lock_words.h"

namespace NSquemot {

class AbsoluteAbstractCache : public LockWords {
 public:
  AbsoluteAbstractCache() = default;
  virtual ~AbsoluteAbstractCache() = default;
};

// Objects that a destroyed cache had to leave behind because another thread
// still held them after the bounded wait (they are never freed under it).
uint64_t AbandonedCacheEntryCount();

}  // namespace NSquemot

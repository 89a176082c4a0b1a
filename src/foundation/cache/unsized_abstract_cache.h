#pragma once
// A cache that keeps a list of deletable objects without size accounting.
#include <cstdint>
#include <memory>

#include "foundation/cache/absolute_abstract_cache.h"
#include "foundation/cache/cache_list.h"
#include "foundation/cache/delete_ability.h"

namespace NSquemot {

class UnsizedAbstractCache : public AbsoluteAbstractCache {
 public:
  // Deletes every object that is idle; objects still held after the bounded
  // wait are left to their holders and counted (AbandonedCacheEntryCount).
  ~UnsizedAbstractCache() override = default;

  // Marks the object listed and takes it over.
  void Insert(std::unique_ptr<DeleteAbility> object);
  // Takes and releases the list's spin word around a walk of the list.
  void LockList() { objects_.Word().Lock(); }
  void UnlockList() { objects_.Word().Unlock(); }
  // Deletes every idle object; with `all` it first waits (bounded) for held
  // ones. True when no object is left on the list.
  bool Purge(bool all);
  uint64_t ListedCount() { return objects_.Count(); }
  // Visits every listed object under the list's spin word; `visit` must not
  // take the spin word again.
  template <typename Visit>
  void ForEachListed(Visit visit) {
    objects_.ForEach(visit);
  }

 private:
  CacheList<DeleteAbility> objects_;
};

}  // namespace NSquemot

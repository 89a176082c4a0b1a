#pragma once
// A cache of sized entries with a release list: entries that left the
// derived cache's lookup map while another thread still held them wait there
// until they are idle, and a purge pass deletes them.
#include <cstdint>
#include <memory>

#include "foundation/cache/absolute_abstract_cache.h"
#include "foundation/cache/cache_entry.h"
#include "foundation/cache/cache_list.h"
#include "foundation/cache/purge_cut_off.h"

namespace NSquemot {

class SizedAbstractCache : public AbsoluteAbstractCache {
 public:
  // Deletes the release list's entries once idle; entries still held after
  // the bounded wait are left to their holders and counted
  // (AbandonedCacheEntryCount).
  ~SizedAbstractCache() override = default;

  // Empties the cache; answers the bytes freed.
  virtual uint64_t Clear() = 0;
  // Drops the entries last used at or before `cut_off` (0: the cache chooses
  // it); answers the bytes freed.
  virtual uint64_t PurgeByAge(int64_t cut_off) = 0;
  // Answers the total size of the cache and adds each entry's size into the
  // sums of the thresholds its age has reached.
  virtual uint64_t SizeByAge(int64_t now, AgeSums* sums) = 0;

  // Puts an entry that left the lookup map on the release list.
  void AddEntry(std::unique_ptr<SizedCacheEntry> entry);
  // An entry leaving the lookup map: deleted at once when idle (answering
  // its size), else put on the release list (answering 0).
  uint64_t Retire(std::unique_ptr<SizedCacheEntry> entry);
  // Sum of Size over the release list.
  uint64_t TotalSize();
  // Deletes the idle entries of the release list (with `all`, first waiting
  // a bounded time for held ones); answers the bytes freed.
  uint64_t Purge(bool all);
  uint64_t ReleaseListCount() { return release_list_.Count(); }
  // True when every entry waiting on the release list may be deleted now
  // (asked under the list's spin word).
  bool ReleaseListDeletable();

 protected:
  // For SizeByAge: under the read lock, the sizes of the entries `keyed`
  // maps to (owning pointers), each also added to `sums` by its last access
  // when given, plus the sizes waiting on the release list.
  template <typename KeyedEntries>
  uint64_t SizeOfEntriesByAge(const KeyedEntries& keyed, int64_t now, AgeSums* sums) {
    uint64_t total = 0;
    LockRead();
    for (const auto& [key, entry] : keyed) {
      const uint64_t size = entry->Size();
      total += size;
      if (sums != nullptr) sums->Add(now, entry->LastAccess(), size);
    }
    UnlockRead();
    return total + TotalSize();
  }
  // Under the read lock: how many entries `keyed` holds.
  template <typename KeyedEntries>
  uint64_t CountEntries(const KeyedEntries& keyed) {
    LockRead();
    const uint64_t count = keyed.size();
    UnlockRead();
    return count;
  }

 private:
  CacheList<SizedCacheEntry> release_list_;
};

}  // namespace NSquemot

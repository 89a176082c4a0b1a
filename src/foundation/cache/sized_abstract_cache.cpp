/*
 * Routes entries that leave a lookup map either to immediate deletion or to the release list, and
 * totals or purges what waits there.
 */
#include "foundation/cache/sized_abstract_cache.h"

namespace NSquemot {

void SizedAbstractCache::AddEntry(std::unique_ptr<SizedCacheEntry> entry) { release_list_.Add(std::move(entry)); }

uint64_t SizedAbstractCache::Retire(std::unique_ptr<SizedCacheEntry> entry) {
  if (entry->CanDelete()) {
    // Read before the reset, which destroys the entry.
    const uint64_t size = entry->Size();
    entry.reset();
    return size;
  }
  AddEntry(std::move(entry));
  return 0;
}

uint64_t SizedAbstractCache::TotalSize() {
  uint64_t total = 0;
  release_list_.ForEach([&](SizedCacheEntry& entry) { total += entry.Size(); });
  return total;
}

bool SizedAbstractCache::ReleaseListDeletable() {
  bool deletable = true;
  // After the first refusal no further entry is asked; an empty list answers true.
  release_list_.ForEach([&](SizedCacheEntry& entry) { deletable = deletable && entry.CanDelete(); });
  return deletable;
}

uint64_t SizedAbstractCache::Purge(bool all) {
  uint64_t freed = 0;
  release_list_.Purge(all, [&](SizedCacheEntry& entry) { freed += entry.Size(); });
  return freed;
}

}  // namespace NSquemot

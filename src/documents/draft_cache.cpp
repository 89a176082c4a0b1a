/*
 * Keeps drafts in a hash map by string key and hands them out with holds. Insert and Clear change
 * the map under the write lock but retire the drafts they take out only after unlocking. Lookup,
 * removal, purging and counting go through the shared keyed-cache helpers, which work on the same
 * map.
 */
#include "documents/draft_cache.h"

#include <ctime>
#include <vector>

#include "documents/document_context.h"
#include "documents/keyed_cache.h"
#include "foundation/cache/query_result_entry.h"

namespace vantorel {

DraftCache::DraftCache(DocumentContext& context)
    : LimitedAbstractCache(kDraftSizeLimit, kDraftAgeLimit), drafts_(8), context_(context) {
  drafts_.max_load_factor(1.0F);
}

// Clearing must happen here, while the map still exists; the base destructor runs after it is
// gone.
DraftCache::~DraftCache() { (void)Clear(); }

void DraftCache::Insert(const std::string& key, std::unique_ptr<NSquemot::SizedCacheEntry> draft) {
  LockWrite();
  std::unique_ptr<NSquemot::SizedCacheEntry>& slot = drafts_[key];
  // Moved out first, since assigning over the slot would delete a draft that others may still
  // hold.
  std::unique_ptr<NSquemot::SizedCacheEntry> previous = std::move(slot);
  slot = std::move(draft);
  UnlockWrite();
  if (previous != nullptr) (void)Retire(std::move(previous));
}

uint64_t DraftCache::Clear() {
  std::unordered_map<std::string, std::unique_ptr<NSquemot::SizedCacheEntry>> drafts;
  LockWrite();
  drafts.swap(drafts_);
  UnlockWrite();
  uint64_t freed = 0;
  for (auto& [key, draft] : drafts) freed += Retire(std::move(draft));
  return freed + Purge(false);
}

NSquemot::LookupResult<NSquemot::SizedCacheEntry> DraftCache::Acquire(const std::string& key) {
  auto found = NSquemot::FindOrCreateEntry<NSquemot::SizedCacheEntry>(
      *this,
      [&]() -> NSquemot::SizedCacheEntry* {
        // Null for an unknown key leads to the creating function below.
        const auto it = drafts_.find(key);
        return it == drafts_.end() ? nullptr : it->second.get();
      },
      [&]() -> NSquemot::SizedCacheEntry* {
        auto draft = std::make_unique<NSquemot::QueryResultEntry>();
        // Taken before the move, which empties the pointer.
        NSquemot::SizedCacheEntry* created = draft.get();
        drafts_.emplace(key, std::move(draft));
        return created;
      });
  RecordKeyedHit(*this, found);
  return found;
}

bool DraftCache::Remove(const std::string& key) { return RemoveKeyedEntry(*this, drafts_, key); }

uint64_t DraftCache::PurgeByAge(int64_t cut_off) {
  // With 0 at second 1000, the limit of 120 gives 880: a draft last used then goes, one used at
  // 881 stays.
  return PurgeKeyedEntries(*this, drafts_, cut_off != 0 ? cut_off : PurgeCutOff());
}

uint64_t DraftCache::SizeByAge(int64_t now, NSquemot::AgeSums* sums) { return SizeOfEntriesByAge(drafts_, now, sums); }

uint64_t DraftCache::EntryCount() { return CountEntries(drafts_); }

}  // namespace vantorel

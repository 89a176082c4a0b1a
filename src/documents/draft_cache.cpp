#include "documents/draft_cache.h"

#include <ctime>
#include <vector>

#include "documents/document_context.h"

namespace vantorel {

// No size limit (0 means none to the cache base).
DraftCache::DraftCache(DocumentContext& context)
    : LimitedAbstractCache(0, kDraftAgeLimit), drafts_(8), context_(context) {
  drafts_.max_load_factor(1.0F);
}

DraftCache::~DraftCache() { (void)Clear(); }

void DraftCache::Insert(const std::string& key, std::unique_ptr<NSquemot::SizedCacheEntry> draft) {
  LockWrite();
  std::unique_ptr<NSquemot::SizedCacheEntry>& slot = drafts_[key];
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

uint64_t DraftCache::PurgeByAge(int64_t cut_off) {
  if (cut_off == 0) cut_off = PurgeCutOff();
  std::vector<std::unique_ptr<NSquemot::SizedCacheEntry>> old;
  LockWrite();
  for (auto it = drafts_.begin(); it != drafts_.end();) {
    if (it->second->LastAccess() <= cut_off) {
      old.push_back(std::move(it->second));
      it = drafts_.erase(it);
    } else {
      ++it;
    }
  }
  UnlockWrite();
  uint64_t freed = 0;
  for (std::unique_ptr<NSquemot::SizedCacheEntry>& draft : old) freed += Retire(std::move(draft));
  return freed + Purge(false);
}

uint64_t DraftCache::SizeByAge(int64_t now, NSquemot::AgeSums* sums) { return SizeOfEntriesByAge(drafts_, now, sums); }

uint64_t DraftCache::EntryCount() { return CountEntries(drafts_); }

}  // namespace vantorel

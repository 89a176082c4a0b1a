#include "documents/query_result_cache.h"

#include <ctime>
#include <vector>

#include "documents/document_context.h"
#include "foundation/cache/purge_cut_off.h"

namespace vantorel {

QueryResultCache::QueryResultCache(DocumentContext& context)
    : results_(8), capacity_(context.QueryCacheCapacity()), context_(context) {
  results_.max_load_factor(1.0F);
}

QueryResultCache::~QueryResultCache() { (void)Clear(); }

void QueryResultCache::Insert(const std::string& key, std::unique_ptr<NSquemot::QueryResultEntry> result) {
  LockWrite();
  std::unique_ptr<NSquemot::QueryResultEntry>& slot = results_[key];
  std::unique_ptr<NSquemot::QueryResultEntry> previous = std::move(slot);
  slot = std::move(result);
  UnlockWrite();
  if (previous != nullptr) (void)Retire(std::move(previous));
}

uint64_t QueryResultCache::Clear() {
  std::unordered_map<std::string, std::unique_ptr<NSquemot::QueryResultEntry>> results;
  LockWrite();
  results.swap(results_);
  UnlockWrite();
  uint64_t freed = 0;
  for (auto& [key, result] : results) freed += Retire(std::move(result));
  return freed + Purge(false);
}

uint64_t QueryResultCache::PurgeByAge(int64_t cut_off) {
  if (cut_off == 0) {
    const int64_t now = std::time(nullptr);
    NSquemot::AgeSums sums(NSquemot::AgeThresholds::For(kQueryResultAgeLimit));
    const uint64_t total = SizeByAge(now, &sums);
    cut_off = NSquemot::ChoosePurgeCutOff(now, capacity_, total, sums);
  }
  std::vector<std::unique_ptr<NSquemot::QueryResultEntry>> old;
  LockWrite();
  for (auto it = results_.begin(); it != results_.end();) {
    if (it->second->LastAccess() <= cut_off) {
      old.push_back(std::move(it->second));
      it = results_.erase(it);
    } else {
      ++it;
    }
  }
  UnlockWrite();
  uint64_t freed = 0;
  for (std::unique_ptr<NSquemot::QueryResultEntry>& result : old) freed += Retire(std::move(result));
  return freed + Purge(false);
}

uint64_t QueryResultCache::SizeByAge(int64_t now, NSquemot::AgeSums* sums) {
  return SizeOfEntriesByAge(results_, now, sums);
}

uint64_t QueryResultCache::EntryCount() { return CountEntries(results_); }

}  // namespace vantorel

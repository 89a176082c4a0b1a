/*
 * Keeps query results in a hash map by query identity and hands each one that leaves the map to
 * the base class for retirement instead of deleting it, since a reader may still hold it. Map
 * changes made here run under the cache's write lock, while retiring follows after the unlock.
 * Lookup, removal, aging and counting go through the shared keyed-cache helpers.
 */
#include "documents/query_result_cache.h"

#include <QString>
#include <vector>

#include "documents/document_context.h"
#include "documents/keyed_cache.h"

namespace vantorel {

QueryResultCache::QueryResultCache(DocumentContext& context)
    : LimitedAbstractCache(context.QueryCacheCapacity(), kQueryResultAgeLimit), results_(8), context_(context) {
  results_.max_load_factor(1.0F);
}

QueryResultCache::~QueryResultCache() { (void)Clear(); }

void QueryResultCache::Insert(const std::string& key, std::unique_ptr<NSquemot::QueryResultEntry> result) {
  QueryKey query{0, 0, QString::fromStdString(key).toStdU16String()};
  LockWrite();
  // For a new key this makes an empty slot, so `previous` comes out null and nothing is retired.
  std::unique_ptr<NSquemot::QueryResultEntry>& slot = results_[std::move(query)];
  std::unique_ptr<NSquemot::QueryResultEntry> previous = std::move(slot);
  slot = std::move(result);
  UnlockWrite();
  if (previous != nullptr) (void)Retire(std::move(previous));
}

NSquemot::LookupResult<NSquemot::QueryResultEntry> QueryResultCache::Acquire(QueryKey key) {
  auto found = NSquemot::FindOrCreateEntry<NSquemot::QueryResultEntry>(
      *this,
      [&]() -> NSquemot::QueryResultEntry* {
        const auto it = results_.find(key);
        return it == results_.end() ? nullptr : it->second.get();
      },
      [&]() -> NSquemot::QueryResultEntry* {
        auto result = std::make_unique<NSquemot::QueryResultEntry>();
        NSquemot::QueryResultEntry* created = result.get();
        // This moves from `key`, so it must run after the lookup above, and `key` must not be used
        // afterwards.
        results_.emplace(std::move(key), std::move(result));
        return created;
      });
  RecordKeyedHit(*this, found);
  return found;
}

bool QueryResultCache::Remove(const QueryKey& key) { return RemoveKeyedEntry(*this, results_, key); }

uint64_t QueryResultCache::Clear() {
  ResultMap results;
  LockWrite();
  // Swapping empties the cache in one step, which keeps the locked stretch short however many
  // results there are.
  results.swap(results_);
  UnlockWrite();
  uint64_t freed = 0;
  for (auto& [key, result] : results) freed += Retire(std::move(result));
  return freed + Purge(false);
}

uint64_t QueryResultCache::PurgeByAge(int64_t cut_off) {
  return PurgeKeyedEntries(*this, results_, cut_off != 0 ? cut_off : PurgeCutOff());
}

uint64_t QueryResultCache::SizeByAge(int64_t now, NSquemot::AgeSums* sums) {
  return SizeOfEntriesByAge(results_, now, sums);
}

uint64_t QueryResultCache::EntryCount() { return CountEntries(results_); }

}  // namespace vantorel

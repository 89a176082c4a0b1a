#pragma once
// The results of sql-query actions by the query's identity (QueryKey),
// within the capacity of the setting max_query_cache_size; a result unused
// for 300 s may go.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "documents/query_key.h"
#include "foundation/cache/cache_lookup.h"
#include "foundation/cache/limited_abstract_cache.h"
#include "foundation/cache/query_result_entry.h"

namespace vantorel {

class DocumentContext;

// Age after which a result unused is dropped even when the cache fits.
inline constexpr uint16_t kQueryResultAgeLimit = 300;

class QueryResultCache : public NSquemot::LimitedAbstractCache {
 public:
  explicit QueryResultCache(DocumentContext& context);
  QueryResultCache(const QueryResultCache&) = delete;
  QueryResultCache& operator=(const QueryResultCache&) = delete;
  // Clears the cache; held results stay on the release list until idle.
  ~QueryResultCache() override;

  // Takes the result over under the key of caller 0 and role 0 with the
  // text `key`, replacing (and retiring) any result of that key.
  void Insert(const std::string& key, std::unique_ptr<NSquemot::QueryResultEntry> result);
  // The result of `key`, read-held; a new one (empty, for the caller to
  // fill) or one the caller write-holds comes back write-held, as the
  // result's hold says. A new entry's map node takes over `key`.
  NSquemot::LookupResult<NSquemot::QueryResultEntry> Acquire(QueryKey key);
  // Retires the result of `key`; false when the key has none.
  [[nodiscard]] bool Remove(const QueryKey& key);

  // Removes every result; answers the bytes freed.
  uint64_t Clear() override;
  // Drops the results last used at or before `cut_off` (0: chosen from the
  // capacity and the age of the results) and the idle results of the release
  // list; answers the bytes freed.
  uint64_t PurgeByAge(int64_t cut_off) override;
  uint64_t SizeByAge(int64_t now, NSquemot::AgeSums* sums) override;
  uint64_t EntryCount() override;

  uint64_t capacity() const { return SizeLimit(); }
  DocumentContext& context() const { return context_; }

 private:
  using ResultMap = std::unordered_map<QueryKey, std::unique_ptr<NSquemot::QueryResultEntry>, QueryKeyHash>;
  ResultMap results_;  // lock words
  DocumentContext& context_;
};

}  // namespace vantorel

#pragma once
// The results of sql-query actions by the query's identity, within the
// capacity of the setting max_query_cache_size.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "foundation/cache/query_result_entry.h"
#include "foundation/cache/sized_abstract_cache.h"

namespace vantorel {

class DocumentContext;

// Age after which a result unused is dropped even when the cache fits.
inline constexpr uint16_t kQueryResultAgeLimit = 300;

class QueryResultCache : public NSquemot::SizedAbstractCache {
 public:
  explicit QueryResultCache(DocumentContext& context);
  QueryResultCache(const QueryResultCache&) = delete;
  QueryResultCache& operator=(const QueryResultCache&) = delete;
  // Clears the cache; held results stay on the release list until idle.
  ~QueryResultCache() override;

  // Takes the result over under `key`, replacing (and retiring) any result of
  // that key.
  void Insert(const std::string& key, std::unique_ptr<NSquemot::QueryResultEntry> result);

  // Removes every result; answers the bytes freed.
  uint64_t Clear() override;
  // Drops the results last used at or before `cut_off` (0: chosen from the
  // capacity and the age of the results) and the idle results of the release
  // list; answers the bytes freed.
  uint64_t PurgeByAge(int64_t cut_off) override;
  uint64_t SizeByAge(int64_t now, NSquemot::AgeSums* sums) override;
  uint64_t EntryCount();

  uint64_t capacity() const { return capacity_; }
  DocumentContext& context() const { return context_; }

 private:
  std::unordered_map<std::string, std::unique_ptr<NSquemot::QueryResultEntry>> results_;  // lock words
  uint64_t capacity_;
  DocumentContext& context_;
};

}  // namespace vantorel

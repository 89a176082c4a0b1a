#pragma once
// What the document store's caches read of the application context that
// embeds them.
#include <cstdint>

namespace vantorel {

class LockWaitRegistry;
class QueryResultCache;

class DocumentContext {
 public:
  DocumentContext() = default;
  DocumentContext(const DocumentContext&) = delete;
  DocumentContext& operator=(const DocumentContext&) = delete;

  // Capacity of the sql-query result cache in bytes (setting
  // max_query_cache_size).
  virtual uint64_t QueryCacheCapacity() const = 0;
  // The instance's lock-wait registry, through which the item locks of the
  // document caches detect deadlocks; null without an instance.
  virtual LockWaitRegistry* DocumentLockWaits() const { return nullptr; }
  // The sql-query result cache a save makes stale; null without one.
  virtual QueryResultCache* QueryResults() const { return nullptr; }

 protected:
  ~DocumentContext() = default;
};

}  // namespace vantorel

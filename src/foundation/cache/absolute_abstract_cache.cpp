/*
 * Keeps one atomic, process-wide count of the entries destroyed caches left behind, so threads
 * need no lock for it.
 */
#include "foundation/cache/absolute_abstract_cache.h"

#include <atomic>

#include "foundation/cache/cache_list.h"

namespace NSquemot {
namespace {

std::atomic<uint64_t> abandonedCacheEntries{0};

}  // namespace

void CountAbandonedCacheEntry() { abandonedCacheEntries.fetch_add(1); }

uint64_t AbandonedCacheEntryCount() { return abandonedCacheEntries.load(); }

}  // namespace NSquemot

#pragma once
// What the keyed caches of the document store share on top of the cache
// bases: the hit recording after a lookup, the removal of one key and the
// age purge walk. Map changes happen only under the cache's write hold;
// entries that leave the map while held wait on the release list.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/cache/cache_lookup.h"
#include "foundation/cache/managed_abstract_cache.h"

namespace vantorel {

// After a lookup: a reader's hit joins the cache's interval statistics, a
// new entry counts as a miss; the write holder of a new or re-entered entry
// only waits for an update under way.
template <typename Entry>
void RecordKeyedHit(NSquemot::ManagedAbstractCache& cache, const NSquemot::LookupResult<Entry>& found) {
  if (found.entry == nullptr) return;
  if (found.hold == NSquemot::LookupHold::kRead) {
    (void)cache.RecordHitInterval(found.previous_access);
  } else {
    if (found.hold == NSquemot::LookupHold::kCreated) cache.RecordMiss();
    cache.WaitStatistics();
  }
}

// Takes the entry of `key` out of `map` under the cache's writer-preferring
// write hold and retires it; false when the key has none.
template <typename Map, typename Key>
bool RemoveKeyedEntry(NSquemot::SizedAbstractCache& cache, Map& map, const Key& key) {
  typename Map::mapped_type entry;
  cache.LockWritePreferred();
  const auto it = map.find(key);
  if (it != map.end()) {
    entry = std::move(it->second);
    map.erase(it);
  }
  cache.UnlockWrite();
  if (entry == nullptr) return false;
  (void)cache.Retire(std::move(entry));
  return true;
}

// Retires every entry of `map` last used at or before `cut_off`; answers the
// bytes freed, with what the release list lets go. The entries are chosen
// under the read hold and taken out under the write hold when still in
// place, so that lookups are kept out only for the removal itself.
template <typename Map>
uint64_t PurgeKeyedEntries(NSquemot::SizedAbstractCache& cache, Map& map, int64_t cut_off) {
  using Entry = typename Map::mapped_type::element_type;
  std::vector<std::pair<typename Map::key_type, const Entry*>> doomed;
  cache.LockRead();
  for (const auto& [key, entry] : map) {
    if (entry->LastAccess() <= cut_off) doomed.emplace_back(key, entry.get());
  }
  cache.UnlockRead();
  if (doomed.empty()) return cache.Purge(false);
  std::vector<typename Map::mapped_type> old;
  cache.LockWrite();
  for (const auto& [key, seen] : doomed) {
    const auto it = map.find(key);
    // Still the entry chosen, and still old: a hit meanwhile keeps it.
    if (it == map.end() || it->second.get() != seen || it->second->LastAccess() > cut_off) continue;
    old.push_back(std::move(it->second));
    map.erase(it);
  }
  cache.UnlockWrite();
  uint64_t freed = 0;
  for (auto& entry : old) freed += cache.Retire(std::move(entry));
  return freed + cache.Purge(false);
}

}  // namespace vantorel

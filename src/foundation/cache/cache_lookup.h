#pragma once
// The lookup every derived cache runs: a read hold on the cache for the map
// lookup only, then a hold on the entry itself. An entry held (or awaited) by
// a writer makes the lookup back off for a random 1 to 50 ms and start over;
// a retired (listed) entry is let go and the lookup starts over; a miss
// inserts a new entry, born write-held by the caller, under the cache's write
// hold.
#include <cstdint>
#include <ctime>

#include "foundation/cache/absolute_abstract_cache.h"
#include "foundation/cache/cache_entry.h"

namespace NSquemot {

// Sleeps for a random 1 to 50 ms after a lookup met a writer.
void BackOffAfterContention();

enum class LookupHold {
  kRead,       // a read hold was taken
  kReentered,  // the caller already held the write lock; one more level
  kCreated,    // a new entry, write-held by the caller
};

template <typename Entry>
struct LookupResult {
  Entry* entry = nullptr;
  LookupHold hold = LookupHold::kRead;
  // Access time before this lookup (for RecordHitInterval); 0 when created.
  int64_t previous_access = 0;
};

// The entry `find()` answers (under the cache's read hold), held as
// LookupResult says; a null entry when the key has none. Nothing is created.
template <typename Entry, typename Find>
LookupResult<Entry> FindExistingEntry(AbsoluteAbstractCache& cache, Find find) {
  for (;;) {
    LookupResult<Entry> result;
    bool contended = false;
    cache.LockRead();
    result.entry = find();
    if (result.entry != nullptr) {
      if (result.entry->IsWriteLockedByMe()) {
        result.entry->LockWrite();
        result.hold = LookupHold::kReentered;
      } else if (!result.entry->TryLockRead()) {
        contended = true;
      }
    }
    cache.UnlockRead();
    if (contended) {
      BackOffAfterContention();
      continue;
    }
    if (result.entry == nullptr) return result;
    if (result.entry->IsListed()) {
      if (result.hold == LookupHold::kRead) {
        result.entry->UnlockRead();
      } else {
        result.entry->UnlockWrite();
      }
      continue;
    }
    result.previous_access = result.entry->Touch(std::time(nullptr));
    return result;
  }
}

// As FindExistingEntry, but a miss creates the entry: `find()` runs again
// under the cache's write hold, and `create()` makes the new entry and
// inserts it into the map under that hold.
template <typename Entry, typename Find, typename Create>
LookupResult<Entry> FindOrCreateEntry(AbsoluteAbstractCache& cache, Find find, Create create) {
  for (;;) {
    LookupResult<Entry> result = FindExistingEntry<Entry>(cache, find);
    if (result.entry != nullptr) return result;
    cache.LockWrite();
    if (find() != nullptr) {  // inserted meanwhile: take it like any other
      cache.UnlockWrite();
      continue;
    }
    result.entry = create();
    result.hold = LookupHold::kCreated;
    cache.UnlockWrite();
    return result;
  }
}

}  // namespace NSquemot

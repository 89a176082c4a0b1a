// Locking a document's current or history root item together with its tree,
// blocking with deadlock detection or without waiting.
#include <ctime>

#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/lock_wait_registry.h"
#include "foundation/cache/cache_lookup.h"
#include "foundation/thread/current_thread.h"

namespace vantorel {
namespace {

// Attempts after which a caller that write-holds its root gives up while a
// linked item stays held elsewhere.
constexpr int kLinkedLockAttempts = 3;

bool AnyVisitedRetired(const VisitedItems& visited) {
  for (const DocumentItem* item : visited.items()) {
    if (item->IsListed() || item->document().IsListed()) return true;
  }
  return false;
}

// One level of every item of the set the caller write-holds, the read hold
// of the others.
void ReleaseVisitedHolds(VisitedItems& visited) {
  for (DocumentItem* item : visited.items()) {
    if (item->IsWriteLockedByMe()) {
      (void)item->ReleaseWriteLock();
    } else {
      item->ReleaseReadLock();
    }
  }
  visited.Clear();
}

void ReleaseVisitedLevels(VisitedItems& visited) {
  for (DocumentItem* item : visited.items()) (void)item->ReleaseWriteLock();
  visited.Clear();
}

}  // namespace

DocumentItem* Document::SlotItem(bool current, std::int64_t version, bool& write_hold, bool& missing, bool& created) {
  const auto lookup = [&]() -> DocumentItem* {
    if (current) return current_item_.get();
    const auto found = versions_.find(version);
    if (found == versions_.end()) {
      missing = true;
      return nullptr;
    }
    return found->second.item.get();
  };
  missing = false;
  created = false;
  write_hold = false;
  release_list_.LockRead();
  DocumentItem* item = lookup();
  if (item != nullptr || missing) return item;
  release_list_.UnlockRead();
  release_list_.LockWrite();
  write_hold = true;
  item = lookup();
  if (item != nullptr || missing) return item;
  // Born write-held by this thread; that outermost hold counts its pin.
  // A thread that found this document before it was retired may build its
  // item after the unload emptied the slots. Left in a slot, such an item
  // would be retired by nothing: the retired items it links would wait for
  // it, this document's release list for them, and none would ever be
  // deleted. It goes to the release list at once instead, where it stays
  // the caller's until let go, and the slot stays empty.
  const bool retired = IsListed();
  if (current) {
    auto built = std::make_unique<DocumentItem>(*this);
    item = built.get();
    if (retired) {
      release_list_.AddEntry(std::move(built));
    } else {
      current_item_ = std::move(built);
    }
  } else {
    auto built = std::make_unique<HistoryItem>(*this, version);
    item = built.get();
    if (retired) {
      release_list_.AddEntry(std::move(built));
    } else {
      versions_[version].item = std::move(built);
    }
  }
  ItemHitStatistics& statistics = cache_.item_statistics();
  ItemHitStatistics::RecordMiss(current ? statistics.items() : statistics.history_items());
  Pin();
  item->Stamp(std::time(nullptr));
  created = true;
  return item;
}

void Document::UnloadSlot(bool current, std::int64_t version) {
  if (current) {
    (void)UnloadCurrent();
  } else {
    (void)UnloadVersion(version);
  }
}

void Document::RecordItemHit(DocumentItem* root, std::int64_t previous_access, std::size_t items) {
  ItemHitStatistics& statistics = cache_.item_statistics();
  if (root->IsWriteLockedByMe()) {
    statistics.Wait();
    return;
  }
  ItemHitStatistics::Pair& pair = root->IsHistory() ? statistics.history_items() : statistics.items();
  (void)statistics.RecordHit(pair, previous_access, std::time(nullptr), items);
}

DocumentItem* Document::LockCurrent() { return LockTree(true, 0); }
DocumentItem* Document::LockVersion(std::int64_t version) { return LockTree(false, version); }

DocumentItem* Document::LockTree(bool current, std::int64_t version) {
  LockWaitRegistry* registry = cache_.lock_waits();
  const uint32_t me = NSquemot::CurrentThreadId();
  ThreadVisitedItems visited;
  int attempts = 0;
  bool waited = false;
  bool take_access = true;
  std::int64_t previous_access = 0;
  for (;;) {
    bool write_hold = false;
    bool missing = false;
    bool created = false;
    DocumentItem* root = SlotItem(current, version, write_hold, missing, created);
    bool locked = true;
    bool write_tree = true;
    uint32_t blocking = 0;
    visited->Clear();
    if (created) {
      (void)visited->Add(root);
    } else if (root != nullptr) {
      if (take_access) previous_access = root->LastAccess();
      if (root->IsWriteLockedByMe()) {
        locked = root->WriteLockTree(*visited, blocking);
      } else {
        write_tree = false;
        blocking = root->ReadLockTree(*visited);
        locked = blocking == 0;
      }
    }
    if (write_hold) {
      release_list_.UnlockWrite();
    } else {
      release_list_.UnlockRead();
    }
    if (missing) return nullptr;
    take_access = false;
    if (!locked) {
      if (write_tree && blocking == 0) {
        // A linked item stays held elsewhere: let go of this attempt's
        // levels, the root's included.
        ReleaseVisitedLevels(*visited);
        if (++attempts >= kLinkedLockAttempts) {
          if (registry != nullptr) (void)registry->MarkLockVictim(me);
          return nullptr;
        }
        NSquemot::BackOffAfterContention();
        continue;
      }
      // The walk let go of what it took.
      if (registry != nullptr && registry->CheckLockWait(me, blocking)) {
        (void)registry->ClearLockWait(me);
        return nullptr;
      }
      waited = true;
      NSquemot::BackOffAfterContention();
      continue;
    }
    // A fresh item links nothing yet, so only a found tree can hold retired
    // data; rebuilding it answers a fresh root the next time round. (Checking
    // a fresh root of a retired document again would rebuild it forever.)
    if (!created && AnyVisitedRetired(*visited)) {
      UnloadSlot(current, version);
      ReleaseVisitedHolds(*visited);
      take_access = true;
      continue;
    }
    if (waited && registry != nullptr) (void)registry->ClearLockWait(me);
    RecordItemHit(root, previous_access, visited->size());
    return root;
  }
}

DocumentItem* Document::TryLockCurrent(std::uint8_t& locked) { return TryLockTree(true, 0, locked); }
DocumentItem* Document::TryLockVersion(std::int64_t version, std::uint8_t& locked) {
  return TryLockTree(false, version, locked);
}

DocumentItem* Document::TryLockTree(bool current, std::int64_t version, std::uint8_t& locked) {
  LockWaitRegistry* registry = cache_.lock_waits();
  const uint32_t me = NSquemot::CurrentThreadId();
  ThreadVisitedItems visited;
  bool waited = false;
  bool take_access = true;
  std::int64_t previous_access = 0;
  for (;;) {
    locked = 1;
    bool write_hold = false;
    bool missing = false;
    bool created = false;
    DocumentItem* root = SlotItem(current, version, write_hold, missing, created);
    const auto unlock_item_cache = [&]() {
      if (write_hold) {
        release_list_.UnlockWrite();
      } else {
        release_list_.UnlockRead();
      }
    };
    visited->Clear();
    if (missing) {
      unlock_item_cache();
      return nullptr;
    }
    if (created) {
      unlock_item_cache();
      RecordItemHit(root, 0, 1);
      return root;
    }
    if (take_access) previous_access = root->LastAccess();
    take_access = false;
    if (root->IsWriteLockedByMe()) {
      uint32_t holder = 0;
      if (!root->TryWriteLockTreeAt(*visited, std::time(nullptr), &holder)) {
        ReleaseVisitedLevels(*visited);
        unlock_item_cache();
        // The caller keeps the root, so a blocking locker that wants the
        // root waits for this caller; taking part in the deadlock check
        // breaks that cycle. When this caller is chosen it answers the root
        // pinned: not locked, and its own hold on the root stays.
        if (holder != 0 && registry != nullptr) {
          if (registry->CheckLockWait(me, holder)) {
            (void)registry->ClearLockWait(me);
            root->AddRef();
            locked = 0;
            return root;
          }
          waited = true;
        }
        NSquemot::BackOffAfterContention();
        continue;
      }
    } else if (!root->TryReadLockTree(*visited)) {
      root->AddRef();
      locked = 0;
    }
    unlock_item_cache();
    const bool retired = locked != 0 ? AnyVisitedRetired(*visited) : (root->IsListed() || IsListed());
    if (retired) {
      UnloadSlot(current, version);
      if (locked != 0) {
        ReleaseVisitedHolds(*visited);
      } else {
        root->Release();
      }
      take_access = true;
      continue;
    }
    if (waited && registry != nullptr) (void)registry->ClearLockWait(me);
    RecordItemHit(root, previous_access, visited->size());
    return root;
  }
}

}  // namespace vantorel

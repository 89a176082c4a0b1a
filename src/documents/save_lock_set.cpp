/*
 * Orders, pins and releases the documents of one save request. Items enter the key map by address,
 * and the map's first entry for an item tells the caller to keep a pin. The release methods walk
 * the lists and the map without emptying them, and they use the item pointers, so ReleaseAttached
 * has to come before ReleaseItems drops the pins.
 */
#include "documents/save_lock_set.h"

#include "documents/document.h"
#include "documents/document_cache.h"

namespace vantorel {
namespace {

// Releases fully the caller's write lock on `item` and on the items it
// links that the caller write-holds.
void ReleaseOwnTree(DocumentItem* item) {
  if (item->IsWriteLockedByMe()) item->ReleaseWriteLockTree();
}

}  // namespace

// Under one node, dkey 12 sorts before dkey 40. Node addresses hold only within a process, so this
// order must not be stored.
bool SaveLockSet::ItemOrder(const QueuedSaveDocument& a, const QueuedSaveDocument& b) {
  const auto node_of = [](const QueuedSaveDocument& entry) {
    return reinterpret_cast<std::uintptr_t>(&entry.item->root_record().node());
  };
  const std::uintptr_t node_a = node_of(a);
  const std::uintptr_t node_b = node_of(b);
  if (node_a != node_b) return node_a < node_b;
  return a.item->document().dkey() < b.item->document().dkey();
}

bool SaveLockSet::Add(DocumentItem& item, QueuedSaveDocument* entry) {
  std::vector<QueuedSaveDocument*>& entries = key_map_[reinterpret_cast<std::uintptr_t>(&item)];
  const bool first = entries.empty();
  entries.push_back(entry);
  return first;
}

// With nothing queued, the item is entered with a null entry, so readers of the map must expect
// one.
bool SaveLockSet::Add(CachedDocument& document, NSquemot::Buffer& /*reply*/) {
  return Add(static_cast<DocumentItem&>(document), queued_.empty() ? nullptr : queued_.back().get());
}

void SaveLockSet::ReleaseItems() {
  for (const std::unique_ptr<QueuedSaveDocument>& entry : queued_) {
    DocumentItem* item = entry->item;
    if (item == nullptr) continue;
    if (!entry->write_locked) {
      item->Release();
      continue;
    }
    // Only a lock this thread holds is released: releasing another thread's
    // lock would corrupt its words.
    if (!item->IsWriteLockedByMe()) continue;
    Document& document = item->document();
    (void)document.cache().Remove(document.dkey());
    item->ReleaseWriteLockFully();
    if (document.IsWriteLockedByMe()) (void)document.UnlockWrite();
  }
  // One release per item, however many entries its list has, matching the single pin.
  for (const auto& [address, entries] : key_map_) reinterpret_cast<DocumentItem*>(address)->Release();
}

void SaveLockSet::ReleaseAttached() {
  for (const AttachedSaveDocument& entry : attached_) {
    DocumentItem* item = entry.item;
    if (item == nullptr) continue;
    if (entry.changed) {
      Document& document = item->document();
      (void)document.cache().Remove(document.dkey());
      if (document.IsWriteLockedByMe()) (void)document.UnlockWrite();
    }
    // keep_locks_ spares only this step; the key items' write locks are released below in either
    // case.
    if (!keep_locks_) ReleaseOwnTree(item);
  }
  ReleaseOwnWriteLocks();
}

void SaveLockSet::ReleaseOwnWriteLocks() {
  for (const auto& [address, entries] : key_map_) ReleaseOwnTree(reinterpret_cast<DocumentItem*>(address));
}

// Replies are appended in queue order, and each entry's unused text is cleared so that it cannot
// be sent later.
void CollectPendingEntries(std::vector<std::unique_ptr<QueuedSaveDocument>>& queued, NSquemot::Buffer& reply,
                           PendingText which) {
  for (const std::unique_ptr<QueuedSaveDocument>& entry : queued) {
    NSquemot::Buffer& chosen = which == PendingText::kFailure ? entry->failure_text : entry->success_text;
    NSquemot::Buffer& other = which == PendingText::kFailure ? entry->success_text : entry->failure_text;
    reply.AppendBuffer(chosen);
    other.Clear();
  }
}

}  // namespace vantorel

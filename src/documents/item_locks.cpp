// The lock primitives of an item and the walks that lock or release an item
// together with every item reachable through its links.
#include <ctime>
#include <thread>

#include "documents/document.h"
#include "foundation/thread/current_thread.h"

namespace vantorel {
namespace {

std::int64_t ItemLockNow() { return std::time(nullptr); }

}  // namespace

void DocumentItem::AddRef() {
  Pin();
  document_.Pin();
}

void DocumentItem::Release() {
  Unpin();
  document_.Unpin();
}

bool DocumentItem::TryLockRead() {
  document_.Pin();
  if ((reader_counter_.fetch_add(2) & 1) == 0) return true;
  reader_counter_.fetch_sub(2);
  document_.Unpin();
  return false;
}

void DocumentItem::ReleaseReadLock() {
  reader_counter_.fetch_sub(2);
  document_.Unpin();
}

bool DocumentItem::LockWrite() {
  document_.Pin();
  const bool newly = NSquemot::EntryLockWords::LockWrite();
  if (!newly) document_.Unpin();  // a re-entry keeps the outermost level's pin
  return newly;
}

bool DocumentItem::TryLockWrite() {
  document_.Pin();
  const uint32_t me = NSquemot::CurrentThreadId();
  if (owner_.load(std::memory_order_relaxed) == me) {
    guard_.fetch_add(1);
    document_.Unpin();
    return true;
  }
  int32_t free_guard = 0;
  if (!guard_.compare_exchange_strong(free_guard, 1)) {
    document_.Unpin();
    return false;
  }
  owner_.store(me, std::memory_order_relaxed);
  int32_t no_readers = 0;
  if (reader_counter_.compare_exchange_strong(no_readers, -1)) return true;
  owner_.store(0, std::memory_order_relaxed);
  guard_.fetch_sub(1);
  document_.Unpin();
  return false;
}

bool DocumentItem::ReleaseWriteLock() {
  if (!ReleaseWrite()) return false;
  document_.Unpin();
  return true;
}

void DocumentItem::ReleaseWriteLockFully() {
  owner_.store(0, std::memory_order_relaxed);
  reader_counter_.fetch_add(1);
  // Only the recursion levels go: an announced upgrade keeps its mark.
  guard_.fetch_and(~NSquemot::kRecursionMask);
  document_.Unpin();
}

void DocumentItem::Stamp(std::int64_t now) {
  (void)Touch(now);
  (void)document_.Touch(now);
}

namespace {

// Lets go of the read holds a failed read walk took: every item of the set
// the caller does not write-hold. The set is emptied, so that nothing is
// released twice.
void ReleaseVisitedReadHolds(VisitedItems& visited) {
  for (DocumentItem* item : visited.items()) {
    if (!item->IsWriteLockedByMe()) item->ReleaseReadLock();
  }
  visited.Clear();
}

}  // namespace

bool DocumentItem::TryReadLockTree(VisitedItems& visited) { return TryReadLockTreeAt(visited, ItemLockNow()); }

bool DocumentItem::TryReadLockTreeAt(VisitedItems& visited, std::int64_t now) {
  if (!IsWriteLockedByMe()) {
    if (!TryLockRead()) {
      ReleaseVisitedReadHolds(visited);
      return false;
    }
    Stamp(now);
  }
  (void)visited.Add(this);
  for (const auto& [linked, count] : links_to_) {
    if (visited.Contains(linked)) continue;
    if (!linked->TryReadLockTreeAt(visited, now)) return false;
  }
  return true;
}

uint32_t DocumentItem::ReadLockTree(VisitedItems& visited) { return ReadLockTreeAt(visited, ItemLockNow()); }

uint32_t DocumentItem::ReadLockTreeAt(VisitedItems& visited, std::int64_t now) {
  if (!IsWriteLockedByMe()) {
    for (;;) {
      document_.Pin();
      if ((reader_counter_.fetch_add(2) & 1) == 0) break;
      reader_counter_.fetch_sub(2);
      document_.Unpin();
      const uint32_t writer = owner_.load(std::memory_order_relaxed);
      if (writer != 0) {
        ReleaseVisitedReadHolds(visited);
        return writer;
      }
      // A writer between taking the guard and naming itself: look again.
      std::this_thread::yield();
    }
    Stamp(now);
  }
  (void)visited.Add(this);
  for (const auto& [linked, count] : links_to_) {
    if (visited.Contains(linked)) continue;
    const uint32_t writer = linked->ReadLockTreeAt(visited, now);
    if (writer != 0) return writer;
  }
  return 0;
}

bool DocumentItem::TryWriteLockTree(VisitedItems& visited) {
  return TryWriteLockTreeAt(visited, ItemLockNow(), nullptr);
}

bool DocumentItem::TryWriteLockTreeAt(VisitedItems& visited, std::int64_t now, uint32_t* holder) {
  if (!TryLockWrite()) {
    if (holder != nullptr) *holder = owner_.load(std::memory_order_relaxed);
    return false;
  }
  Stamp(now);
  (void)visited.Add(this);
  for (const auto& [linked, count] : links_to_) {
    if (visited.Contains(linked)) continue;
    if (!linked->TryWriteLockTreeAt(visited, now, holder)) return false;
  }
  return true;
}

bool DocumentItem::WriteLockTree(VisitedItems& visited, uint32_t& blocking) {
  const std::int64_t now = ItemLockNow();
  while (!TryLockWrite()) {
    const uint32_t writer = owner_.load(std::memory_order_relaxed);
    blocking = writer;
    if (writer != 0) {
      for (DocumentItem* item : visited.items()) (void)item->ReleaseWriteLock();
      visited.Clear();
      return false;
    }
    // Only readers: they leave soon.
    std::this_thread::yield();
  }
  Stamp(now);
  (void)visited.Add(this);
  for (const auto& [linked, count] : links_to_) {
    if (visited.Contains(linked)) continue;
    if (!linked->TryWriteLockTreeAt(visited, now, nullptr)) return false;
  }
  return true;
}

bool DocumentItem::UpgradeTree(VisitedItems& visited) {
  if (!UpgradeToWrite()) return false;
  (void)visited.Add(this);
  for (const auto& [linked, count] : links_to_) {
    if (visited.Contains(linked)) continue;
    if (!linked->UpgradeTree(visited)) return false;
  }
  return true;
}

void DocumentItem::ReleaseReadLockTree(VisitedItems& visited) {
  (void)visited.Add(this);
  for (const auto& [linked, count] : links_to_) {
    if (visited.Contains(linked) || linked->IsWriteLockedByMe()) continue;
    linked->ReleaseReadLockTree(visited);
  }
  ReleaseReadLock();
}

void DocumentItem::ReleaseReadLockTree() {
  ThreadVisitedItems visited;
  ReleaseReadLockTree(*visited);
}

void DocumentItem::ReleaseWriteLevelTree(VisitedItems& visited) {
  (void)visited.Add(this);
  for (const auto& [linked, count] : links_to_) {
    if (visited.Contains(linked) || !linked->IsWriteLockedByMe()) continue;
    linked->ReleaseWriteLevelTree(visited);
  }
  (void)ReleaseWriteLock();
}

void DocumentItem::ReleaseWriteLockTree() {
  // The links are walked while the item is still held, so that no writer can
  // change them under the walk; the set ends cycles.
  ThreadVisitedItems visited;
  ReleaseWriteLockTreeOf(*visited);
}

void DocumentItem::ReleaseWriteLockTreeOf(VisitedItems& visited) {
  if (!IsWriteLockedByMe()) return;
  (void)visited.Add(this);
  for (const auto& [linked, count] : links_to_) {
    if (!visited.Contains(linked)) linked->ReleaseWriteLockTreeOf(visited);
  }
  ReleaseWriteLockFully();
}

void DocumentItem::DowngradeLinked(const DocumentItem* root) { DowngradeLinkedOf(root == nullptr ? this : root); }

void DocumentItem::DowngradeLinkedOf(const DocumentItem* root) {
  for (const auto& [linked, count] : links_to_) {
    if (linked == root || !linked->IsWriteLockedByMe()) continue;
    // From -1 to one read hold; the outermost write hold's document pin
    // stays as the read hold's.
    linked->owner_.store(0, std::memory_order_relaxed);
    linked->reader_counter_.fetch_add(3);
    linked->guard_.fetch_and(~NSquemot::kRecursionMask);
    // Read-held now, so its links stay as they are while the walk goes on.
    linked->DowngradeLinkedOf(root);
  }
}

}  // namespace vantorel

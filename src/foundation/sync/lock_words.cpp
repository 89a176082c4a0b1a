/*
 * Reader/writer spin locks built from atomic counters. A reader adds 2 to the reader counter and a
 * writer takes 1 away, so an odd value sends new readers back and -1 means a writer alone. The
 * guard admits one writer at a time, counts its nested holds and carries kUpgradeBias while an
 * upgrade from read to write is announced. Writers take the guard first and release it last.
 * LockWords and EntryLockWords share the WriterLockWords steps; ThreadRegistryLockWords has its
 * own, without an owner.
 */
#include "foundation/sync/lock_words.h"

#include "foundation/thread/current_thread.h"

namespace NSquemot {

// Enters first and judges by the old value: under a writer -1 becomes 1, the old value is odd, and
// the 2 is taken back. The counter can therefore stand too high for a moment.
void ReadHoldable::LockRead() {
  while ((reader_counter_.fetch_add(2) & 1) != 0) {
    reader_counter_.fetch_sub(2);
    SpinPause();
  }
}

bool ReadHoldable::TryLockRead() {
  if ((reader_counter_.fetch_add(2) & 1) == 0) return true;
  reader_counter_.fetch_sub(2);
  return false;
}

void ReadHoldable::UnlockRead() { reader_counter_.fetch_sub(2); }

bool WriterLockWords::ReenterIfOwner(uint32_t me) {
  // A relaxed load is enough: only this thread stores its own id, so no stale value of another
  // thread can match.
  if (owner_.load(std::memory_order_relaxed) != me) return false;
  guard_.fetch_add(1);
  return true;
}

// Needs the guard at exactly 0, so an announced upgrade keeps new writers out just as a held lock
// does.
void WriterLockWords::TakeGuard() {
  for (;;) {
    int32_t expected = 0;
    if (guard_.compare_exchange_strong(expected, 1)) return;
    SpinPause();
  }
}

// True for a new hold, false for a nested one. The mark stays while readers leave: with two of
// them the counter goes 4, 3, 1, -1.
bool WriterLockWords::LockWriteWriterPreferring() {
  const uint32_t me = CurrentThreadId();
  if (ReenterIfOwner(me)) return false;
  for (;;) {
    TakeGuard();
    owner_.store(me, std::memory_order_relaxed);
    reader_counter_.fetch_sub(1);  // odd now: new readers back off
    for (;;) {
      if (reader_counter_.load(std::memory_order_acquire) == -1) return true;
      // The guard is then this writer's 1 plus the bias. The upgrader still has its read hold, so
      // waiting on for -1 would block both.
      if (guard_.load(std::memory_order_acquire) > kUpgradeBias) break;
      SpinPause();
    }
    // An upgrade was announced while this writer held the guard: give way.
    // The guard goes last, so that the upgrader's owner store cannot be
    // overwritten by this writer's.
    owner_.store(0, std::memory_order_relaxed);
    reader_counter_.fetch_add(1);
    guard_.fetch_sub(1);
  }
}

// Shows the mark only briefly at each try, so a steady flow of readers can hold this writer off.
void WriterLockWords::LockWriteReaderPreferring() {
  const uint32_t me = CurrentThreadId();
  if (ReenterIfOwner(me)) return;
  for (;;) {
    TakeGuard();
    owner_.store(me, std::memory_order_relaxed);
    if (reader_counter_.fetch_sub(1) == 0) return;
    for (;;) {
      reader_counter_.fetch_add(1);  // let readers keep entering
      if (guard_.load(std::memory_order_acquire) > kUpgradeBias) break;
      SpinPause();
      if (reader_counter_.fetch_sub(1) == 0) return;
    }
    owner_.store(0, std::memory_order_relaxed);
    guard_.fetch_sub(1);
  }
}

bool WriterLockWords::TryLockWriteOnce(bool* new_hold) {
  const uint32_t me = CurrentThreadId();
  if (ReenterIfOwner(me)) {
    if (new_hold != nullptr) *new_hold = false;
    return true;
  }
  // Stays true when the try fails, so it has a meaning only together with a true answer.
  if (new_hold != nullptr) *new_hold = true;
  int32_t expected = 0;
  if (!guard_.compare_exchange_strong(expected, 1)) return false;
  owner_.store(me, std::memory_order_relaxed);
  int32_t readers = 0;
  if (!reader_counter_.compare_exchange_strong(readers, -1)) {
    owner_.store(0, std::memory_order_relaxed);
    guard_.fetch_sub(1);
    return false;
  }
  return true;
}

bool WriterLockWords::ReleaseWrite() {
  // The mask hides an announced upgrade, so kUpgradeBias + 1 still counts as the last hold.
  const bool outermost = (guard_.load(std::memory_order_relaxed) & kRecursionMask) == 1;
  if (outermost) {
    owner_.store(0, std::memory_order_relaxed);
    // Added rather than stored as 0, because a retreating reader may have its 2 in the counter at
    // this moment.
    reader_counter_.fetch_add(1);
  }
  guard_.fetch_sub(1);
  return outermost;
}

// Only the outermost release leaves a read hold; a nested one lowers the count and the thread
// stays the writer.
bool WriterLockWords::ReleaseWriteToRead() {
  const bool outermost = (guard_.load(std::memory_order_relaxed) & kRecursionMask) == 1;
  if (outermost) {
    owner_.store(0, std::memory_order_relaxed);
    reader_counter_.fetch_add(3);  // from -1 to 2: the former writer keeps a read hold
  }
  guard_.fetch_sub(1);
  return outermost;
}

// A caller that is not yet the writer must have a read hold. On false it still has it and must
// release it, or the pending upgrade never sees -1.
bool WriterLockWords::UpgradeReadHold() {
  const uint32_t me = CurrentThreadId();
  if (ReenterIfOwner(me)) return true;
  if (guard_.fetch_add(kUpgradeBias) >= kUpgradeBias) {
    guard_.fetch_sub(kUpgradeBias);  // another upgrade is pending
    return false;
  }
  while (guard_.load(std::memory_order_acquire) != kUpgradeBias) SpinPause();
  owner_.store(me, std::memory_order_relaxed);
  // With one other reader the counter goes from 4 to 1, then to -1 when that reader leaves.
  reader_counter_.fetch_sub(3);  // the caller's own 2 go and the writer mark is set
  while (reader_counter_.load(std::memory_order_acquire) != -1) SpinPause();
  guard_.fetch_sub(kRecursionMask);  // the bias goes, the recursion count becomes 1
  return true;
}

bool WriterLockWords::TryUpgradeReadHold() {
  const uint32_t me = CurrentThreadId();
  if (ReenterIfOwner(me)) return true;
  int32_t expected = 0;
  if (!guard_.compare_exchange_strong(expected, kUpgradeBias)) return false;
  owner_.store(me, std::memory_order_relaxed);
  // The caller's own 2 must be all there is; otherwise the announcement is withdrawn and the read
  // hold stays.
  int32_t sole_reader = 2;
  if (reader_counter_.compare_exchange_strong(sole_reader, -1)) {
    guard_.fetch_sub(kRecursionMask);
    return true;
  }
  owner_.store(0, std::memory_order_relaxed);
  guard_.fetch_sub(kUpgradeBias);
  return false;
}

void LockWords::LockWrite() { LockWriteReaderPreferring(); }
void LockWords::LockWritePreferred() { LockWriteWriterPreferring(); }
bool LockWords::TryLockWrite() { return TryLockWriteOnce(nullptr); }
void LockWords::UnlockWrite() { ReleaseWrite(); }
void LockWords::DowngradeToRead() { ReleaseWriteToRead(); }
bool LockWords::UpgradeToWrite() { return UpgradeReadHold(); }
bool LockWords::TryUpgradeToWrite() { return TryUpgradeReadHold(); }

bool EntryLockWords::LockWrite() { return LockWriteWriterPreferring(); }
bool EntryLockWords::TryLockWrite(bool* new_hold) { return TryLockWriteOnce(new_hold); }
bool EntryLockWords::UnlockWrite() { return ReleaseWrite(); }
bool EntryLockWords::DowngradeToRead() { return ReleaseWriteToRead(); }
bool EntryLockWords::UpgradeToWrite() { return UpgradeReadHold(); }
bool EntryLockWords::TryUpgradeToWrite() { return TryUpgradeReadHold(); }

// Waits for a writer to finish or give way, but not for other readers: if one is in, the caller
// gets false and keeps its read hold.
bool EntryLockWords::UpgradeToWriteIfSole() {
  const uint32_t me = CurrentThreadId();
  if (ReenterIfOwner(me)) return true;
  if (guard_.fetch_add(kUpgradeBias) < kUpgradeBias) {
    while (guard_.load(std::memory_order_acquire) != kUpgradeBias) SpinPause();
    owner_.store(me, std::memory_order_relaxed);
    int32_t sole_reader = 2;
    if (reader_counter_.compare_exchange_strong(sole_reader, -1)) {
      guard_.fetch_sub(kRecursionMask);
      return true;
    }
    owner_.store(0, std::memory_order_relaxed);
  }
  guard_.fetch_sub(kUpgradeBias);
  return false;
}

bool EntryLockWords::IsWriteLockedByMe() const {
  return guard_.load(std::memory_order_acquire) != 0 && (reader_counter_.load(std::memory_order_acquire) & 1) != 0 &&
         owner_.load(std::memory_order_relaxed) == CurrentThreadId();
}

// Three separate loads, so the answer lasts only while the caller keeps new holds and pins away.
bool EntryLockWords::CanDelete() const {
  return reader_counter_.load(std::memory_order_acquire) == 0 && pin_count_.load(std::memory_order_acquire) == 0 &&
         guard_.load(std::memory_order_acquire) == 0;
}

// No owner is stored, so a thread that already has this lock for writing would spin here forever.
void ThreadRegistryLockWords::LockWrite() {
  for (;;) {
    int32_t expected = 0;
    while (!guard_.compare_exchange_strong(expected, 1)) {
      expected = 0;
      SpinPause();
    }
    if (reader_counter_.fetch_sub(1) == 0) return;
    for (;;) {
      reader_counter_.fetch_add(1);
      if (guard_.load(std::memory_order_acquire) > kUpgradeBias) break;
      SpinPause();
      if (reader_counter_.fetch_sub(1) == 0) return;
    }
    guard_.fetch_sub(1);
  }
}

bool ThreadRegistryLockWords::TryLockWrite() {
  int32_t expected = 0;
  if (!guard_.compare_exchange_strong(expected, 1)) return false;
  if (reader_counter_.fetch_sub(1) == 0) return true;
  reader_counter_.fetch_add(1);
  guard_.fetch_sub(1);
  return false;
}

void ThreadRegistryLockWords::UnlockWrite() {
  if ((guard_.load(std::memory_order_relaxed) & kRecursionMask) == 1) {
    reader_counter_.fetch_add(1);
  }
  guard_.fetch_sub(1);
}

}  // namespace NSquemot

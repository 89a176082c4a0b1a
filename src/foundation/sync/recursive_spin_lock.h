#pragma once
// A spin lock that knows its owner thread: the owner may re-enter it, and
// another thread may take it over once the owner thread has ended. A waiter
// spins briefly, then sleeps on the owner word until a release wakes it, so
// threads waiting for a lock held for long do not burn a processor each.
#include <atomic>
#include <cstdint>

namespace NSquemot {

class RecursiveSpinLock {
 public:
  RecursiveSpinLock() = default;
  RecursiveSpinLock(const RecursiveSpinLock&) = delete;
  RecursiveSpinLock& operator=(const RecursiveSpinLock&) = delete;

  // True when newly acquired, false on re-entry by the owner.
  bool Lock();
  // Lock without waiting: true when acquired or re-entered, false (and
  // nothing changes) while another thread holds the lock.
  [[nodiscard]] bool TryLock();
  // False (and nothing changes) when the caller is not the owner.
  [[nodiscard]] bool Unlock();
  // Gives up every level the caller holds at once; false (and nothing
  // changes) when the caller is not the owner.
  [[nodiscard]] bool UnlockAll();
  // True when the caller became the owner: the lock was free (an ordinary
  // acquisition) or its owner thread no longer exists (the caller continues
  // the dead owner's nesting count).
  [[nodiscard]] bool TakeOverIfOwnerDead();

  uint32_t Owner() const { return owner_.load(std::memory_order_relaxed); }
  uint16_t Count() const { return count_.load(std::memory_order_relaxed); }

 private:
  void Release();

  // Written only by the owner (or the thread taking a dead owner's place).
  std::atomic<uint16_t> count_{0};
  std::atomic<uint32_t> owner_{0};     // thread id of the holder, 0 when free
  std::atomic<uint32_t> sleepers_{0};  // waiters asleep on owner_, or about to be
};

}  // namespace NSquemot

#include "foundation/sync/recursive_spin_lock.h"

#include "foundation/thread/current_thread.h"

namespace NSquemot {

bool RecursiveSpinLock::Lock() {
  const uint32_t me = CurrentThreadId();
  for (;;) {
    uint32_t expected = 0;
    if (owner_.compare_exchange_strong(expected, me, std::memory_order_acquire, std::memory_order_relaxed)) {
      count_.store(1, std::memory_order_relaxed);
      return true;
    }
    if (expected == me) {
      count_.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    SpinPause();
  }
}

bool RecursiveSpinLock::Unlock() {
  if (owner_.load(std::memory_order_relaxed) != CurrentThreadId()) return false;
  if (count_.fetch_sub(1, std::memory_order_relaxed) == 1) {
    owner_.exchange(0, std::memory_order_release);
  }
  return true;
}

bool RecursiveSpinLock::TakeOverIfOwnerDead() {
  const uint32_t me = CurrentThreadId();
  uint32_t owner = owner_.load(std::memory_order_acquire);
  if (owner == 0) {
    // A free lock is simply acquired, with a count of 1, so that one Unlock
    // frees it again.
    if (!owner_.compare_exchange_strong(owner, me, std::memory_order_acquire, std::memory_order_relaxed)) {
      return false;
    }
    count_.store(1, std::memory_order_relaxed);
    return true;
  }
  if (ThreadExists(owner)) return false;
  return owner_.compare_exchange_strong(owner, me, std::memory_order_acquire, std::memory_order_relaxed);
}

}  // namespace NSquemot

#include "foundation/sync/recursive_spin_lock.h"

#include "foundation/thread/current_thread.h"

namespace NSquemot {
namespace {

// Tries with a yield between them before a waiter goes to sleep: short holds
// are waited out without a system call on either side.
constexpr int kRecursiveLockSpins = 16;

}  // namespace

bool RecursiveSpinLock::Lock() {
  const uint32_t me = CurrentThreadId();
  for (int tries = 0;; ++tries) {
    uint32_t expected = 0;
    if (owner_.compare_exchange_strong(expected, me, std::memory_order_acquire, std::memory_order_relaxed)) {
      count_.store(1, std::memory_order_relaxed);
      return true;
    }
    if (expected == me) {
      count_.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    if (tries < kRecursiveLockSpins) {
      SpinPause();
      continue;
    }
    // Announced before the owner word is read again: a release that does
    // not see the announcement has already freed the word, and the wait
    // below then returns at once.
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    owner_.wait(expected, std::memory_order_seq_cst);
    sleepers_.fetch_sub(1, std::memory_order_relaxed);
  }
}

bool RecursiveSpinLock::TryLock() {
  const uint32_t me = CurrentThreadId();
  uint32_t expected = 0;
  if (owner_.compare_exchange_strong(expected, me, std::memory_order_acquire, std::memory_order_relaxed)) {
    count_.store(1, std::memory_order_relaxed);
    return true;
  }
  if (expected != me) return false;
  count_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void RecursiveSpinLock::Release() {
  owner_.store(0, std::memory_order_seq_cst);
  // One sleeper is enough: the lock has one owner at a time, and the next
  // release wakes the next sleeper (waking them all would have every one of
  // them try, fail and sleep again).
  if (sleepers_.load(std::memory_order_seq_cst) != 0) owner_.notify_one();
}

bool RecursiveSpinLock::Unlock() {
  if (owner_.load(std::memory_order_relaxed) != CurrentThreadId()) return false;
  if (count_.fetch_sub(1, std::memory_order_relaxed) == 1) Release();
  return true;
}

bool RecursiveSpinLock::UnlockAll() {
  if (owner_.load(std::memory_order_relaxed) != CurrentThreadId()) return false;
  count_.store(0, std::memory_order_relaxed);
  Release();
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

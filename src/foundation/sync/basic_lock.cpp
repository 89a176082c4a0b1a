/*
 * Both locks swap their word from 0 to 1 with acquire order and back with release order, so the
 * next holder sees what the last one wrote.
 */
#include "foundation/sync/basic_lock.h"

#include "foundation/thread/current_thread.h"

namespace NSquemot {

void BasicLock::Lock() {
  while (!TryLock()) SpinPause();
}

bool BasicLock::TryLock() {
  uint16_t expected = 0;
  return word_.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
}

void BasicLock::Unlock() { word_.exchange(0, std::memory_order_release); }

void BasicLock::Wait() {
  Lock();
  Unlock();
}

void ListSpinWord::Lock() {
  for (;;) {
    // Set anew each round, since a failed exchange overwrites it with the value found.
    uint32_t expected = 0;
    if (word_.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
      return;
    }
    SpinPause();
  }
}

void ListSpinWord::Unlock() { word_.exchange(0, std::memory_order_release); }

}  // namespace NSquemot

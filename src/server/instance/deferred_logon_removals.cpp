/*
 * Keeps logon keys by server process id behind a lock word that sleeps between attempts. Defer
 * stores an entry, Take moves one out, and RemoveEach walks the map and erases what its callback
 * removed. The word is not recursive: a `remove` callback that calls back into the same object
 * would wait forever.
 */
#include "server/instance/deferred_logon_removals.h"

#include <chrono>
#include <iterator>
#include <thread>

namespace vantorel {
namespace {

constexpr auto kLockRetryStep = std::chrono::milliseconds(30);
constexpr std::size_t kInitialRemovalBuckets = 8;

}  // namespace

DeferredLogonRemovals::DeferredLogonRemovals() : keys_(kInitialRemovalBuckets) { keys_.max_load_factor(1.0F); }

void DeferredLogonRemovals::Lock() {
  uint32_t expected = 0;
  while (!word_.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
    // A failed exchange writes the value it found into `expected`. Without this reset the next
    // attempt would swap 1 for 1 and succeed while another thread still holds the word.
    expected = 0;
    std::this_thread::sleep_for(kLockRetryStep);
  }
}

void DeferredLogonRemovals::Defer(int32_t server_process_id, int64_t logon_key) {
  Lock();
  keys_[server_process_id] = logon_key;
  Unlock();
}

bool DeferredLogonRemovals::Take(int32_t server_process_id, int64_t* logon_key) {
  Lock();
  const auto found = keys_.find(server_process_id);
  const bool kept = found != keys_.end();
  if (kept) {
    *logon_key = found->second;
    keys_.erase(found);
  }
  Unlock();
  return kept;
}

std::size_t DeferredLogonRemovals::Count() {
  Lock();
  const std::size_t count = keys_.size();
  Unlock();
  return count;
}

void DeferredLogonRemovals::RemoveEach(const std::function<bool()>& ready,
                                       const std::function<bool(int32_t, int64_t)>& remove) {
  // `ready` takes the main connection's lock, and a thread holding that lock
  // may defer or count here: the spin word is taken after it, never before.
  if (Count() == 0 || !ready()) return;
  Lock();
  for (auto entry = keys_.begin(); entry != keys_.end();) {
    // Erasing invalidates the current iterator, so the walk goes on from the one erase returns.
    entry = remove(entry->first, entry->second) ? keys_.erase(entry) : std::next(entry);
  }
  Unlock();
}

void DeferredLogonRemovals::Clear() {
  Lock();
  keys_.clear();
  Unlock();
}

}  // namespace vantorel

/*
 * Finds deadlocks among threads that wait for one another and picks one to back off. A thread
 * registers, reports the owner it waits for through CheckLockWait and unregisters at the end;
 * registrations and waits are two maps under the same lock words. The choice is signalled through
 * the flag the thread registered, which must therefore outlive the registration.
 */
#include "documents/lock_wait_registry.h"

namespace vantorel {
namespace {

// Process-wide, so that registrations with different instances still order.
std::atomic<int64_t> registration_sequence{0};

bool IsSet(const std::atomic<uint8_t>* flag) { return flag->load(std::memory_order_acquire) != 0; }

}  // namespace

bool LockWaitRegistry::RegisterLockWaiter(uint32_t thread, std::atomic<uint8_t>* back_off) {
  NSquemot::ScopedWriteHold hold(lock_words_);
  if (registrations_.contains(thread)) return false;
  const int64_t stamp = registration_sequence.fetch_add(1, std::memory_order_relaxed) + 1;
  registrations_.emplace(thread, Registration{stamp, back_off});
  return true;
}

bool LockWaitRegistry::IsLockVictim(uint32_t thread) {
  NSquemot::ScopedReadHold hold(lock_words_);
  const auto found = registrations_.find(thread);
  return found != registrations_.end() && IsSet(found->second.back_off);
}

bool LockWaitRegistry::ClearLockWait(uint32_t thread) {
  NSquemot::ScopedWriteHold hold(lock_words_);
  return waits_.erase(thread) != 0;
}

// The wait entry goes with the registration, so that no chain still runs through a thread that has
// left.
bool LockWaitRegistry::UnregisterLockWaiter(uint32_t thread) {
  NSquemot::ScopedWriteHold hold(lock_words_);
  waits_.erase(thread);
  return registrations_.erase(thread) != 0;
}

bool LockWaitRegistry::MarkLockVictim(uint32_t thread) {
  NSquemot::ScopedWriteHold hold(lock_words_);
  const auto found = registrations_.find(thread);
  if (found == registrations_.end()) return false;
  found->second.back_off->store(1, std::memory_order_release);
  return true;
}

std::optional<uint32_t> LockWaitRegistry::WaitsFor(uint32_t thread) {
  NSquemot::ScopedReadHold hold(lock_words_);
  const auto found = waits_.find(thread);
  if (found == waits_.end()) return std::nullopt;
  return found->second;
}

bool LockWaitRegistry::CheckLockWait(uint32_t thread, uint32_t owner) {
  {
    NSquemot::ScopedReadHold hold(lock_words_);
    const auto mine = registrations_.find(thread);
    if (mine == registrations_.end()) return false;
    if (IsSet(mine->second.back_off)) return true;
  }
  // Downgrading instead of unlocking lets no writer in between the new entry and the walk. Of two
  // threads that close a cycle together, the later one sees the earlier one's entry.
  lock_words_.LockWrite();
  waits_.insert_or_assign(thread, owner);
  lock_words_.DowngradeToRead();
  NSquemot::ScopedReadHold hold(lock_words_, true);

  const Registration* candidate = &registrations_.at(thread);
  bool victim_is_me = true;
  uint32_t current = owner;
  // Each step moves to a thread that has a wait entry; more steps than there
  // are entries means the chain runs round a cycle without `thread`, which
  // that cycle's own threads break.
  for (std::size_t steps = 0; steps <= waits_.size(); ++steps) {
    const auto waiting = waits_.find(current);
    if (waiting == waits_.end()) return false;
    const auto registration = registrations_.find(current);
    if (registration == registrations_.end()) return false;
    // The smaller stamp wins: when 7 (stamp 3) starts to wait for 9 (stamp 1) and 9 waits for 7,
    // the flag of 9 is set and 7 gets false.
    if (registration->second.stamp < candidate->stamp) {
      candidate = &registration->second;
      victim_is_me = false;
    }
    // A marked thread is already due to back off, which opens the chain, so no second one is
    // picked.
    if (IsSet(registration->second.back_off)) return false;
    if (waiting->second == thread) {
      candidate->back_off->store(1, std::memory_order_release);
      return victim_is_me;
    }
    current = waiting->second;
  }
  return false;
}

}  // namespace vantorel

#pragma once
// The lock-wait registry of an instance: which threads are acquiring
// documents, which of them waits for which, and the deadlock check that picks
// the thread that backs off when the waits close a cycle.
//
// A thread registers for one acquisition with its back-off flag (a byte it
// owns) and unregisters at its end; a nested registration keeps the first.
// Registrations are stamped from one process-wide sequence, so the earliest
// registration is always the smaller stamp. Every operation names the thread
// it acts for; the instance passes the calling thread's id.
#include <atomic>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "foundation/sync/lock_words.h"

namespace vantorel {

class LockWaitRegistry {
 public:
  LockWaitRegistry() = default;
  LockWaitRegistry(const LockWaitRegistry&) = delete;
  LockWaitRegistry& operator=(const LockWaitRegistry&) = delete;

  // Registers `thread` with its back-off flag; false (and the first
  // registration kept) when it is registered already.
  bool RegisterLockWaiter(uint32_t thread, std::atomic<uint8_t>* back_off);
  // True when `thread` is registered and its back-off flag is set.
  bool IsLockVictim(uint32_t thread);
  // Removes the thread's wait entry; true when there was one.
  bool ClearLockWait(uint32_t thread);
  // Removes the wait entry and the registration; true when registered.
  bool UnregisterLockWaiter(uint32_t thread);
  // Sets the thread's back-off flag; true when it is registered.
  bool MarkLockVictim(uint32_t thread);
  // Records that `thread` waits for `owner` and follows whom `owner` waits
  // for. When the chain comes back to `thread`, the earliest registration of
  // the cycle is marked and the answer says whether that is `thread`. False
  // for an unregistered thread (nothing recorded), true at once for a marked
  // one; false when the chain ends, reaches a marked or an unregistered
  // thread, or runs into a cycle that `thread` is not part of.
  bool CheckLockWait(uint32_t thread, uint32_t owner);

  // Whom `thread` waits for, when anybody.
  std::optional<uint32_t> WaitsFor(uint32_t thread);

 private:
  struct Registration {
    int64_t stamp;
    std::atomic<uint8_t>* back_off;
  };
  class RegistryLockWords final : public NSquemot::LockWords {};

  RegistryLockWords lock_words_;
  std::unordered_map<uint32_t, Registration> registrations_;
  std::unordered_map<uint32_t, uint32_t> waits_;
};

}  // namespace vantorel

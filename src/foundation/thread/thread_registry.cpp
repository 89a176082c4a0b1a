/*
 * Maps kernel thread ids to start records under one lock. Adding and removing entries takes the
 * write hold; lookups and the count take the read hold. The crash variants replace the blocking
 * wait with a limited number of tries, so they return even if the lock is never released. The map
 * does not own the records.
 */
#include "foundation/thread/thread_registry.h"

#include <time.h>

#include <new>
#include <unordered_map>

#include "foundation/sync/lock_words.h"
#include "foundation/thread/current_thread.h"

namespace NSquemot {
namespace {

struct ThreadRegistry {
  ThreadRegistryLockWords lock_words;
  std::unordered_map<std::uint32_t, ThreadStartRecord*> records;  // guarded by lock_words
};

// Never destroyed: detached threads may still unregister while the process
// ends.
ThreadRegistry& Threads() {
  static ThreadRegistry* registry = new ThreadRegistry;
  return *registry;
}

// Tries of the crash path, one millisecond apart.
constexpr int kCrashLockTries = 200;

void PauseOneMillisecond() {
  timespec pause{0, 1000000};
  nanosleep(&pause, nullptr);
}

// The caller must hold the registry lock, for reading at least, so that the map does not change
// during the lookup.
ThreadStartRecord* FindOwnRecord() {
  const auto& records = Threads().records;
  const auto found = records.find(CurrentThreadId());
  return found == records.end() ? nullptr : found->second;
}

}  // namespace

void LockThreadRegistry() { Threads().lock_words.LockWrite(); }

void UnlockThreadRegistry() { Threads().lock_words.UnlockWrite(); }

// At most 200 tries with a pause of 1 ms after each failure, so giving up takes about 0.2 seconds
// or somewhat longer.
bool TryLockThreadRegistryForCrash() {
  for (int attempt = 0; attempt < kCrashLockTries; ++attempt) {
    if (Threads().lock_words.TryLockWrite()) return true;
    PauseOneMillisecond();
  }
  return false;
}

void RegisterThread(std::uint32_t thread_id, ThreadStartRecord* record) {
  LockThreadRegistry();
  try {
    // Inserting a new id may allocate. Catching the failure here makes sure the unlock below is
    // reached.
    Threads().records[thread_id] = record;
  } catch (const std::bad_alloc&) {
    // The thread runs unregistered: its crash reports go to the crash files.
  }
  UnlockThreadRegistry();
}

void UnregisterThread(std::uint32_t thread_id) {
  LockThreadRegistry();
  Threads().records.erase(thread_id);
  UnlockThreadRegistry();
}

bool SetThreadLog(GeneralLog* log) {
  Threads().lock_words.LockRead();
  ThreadStartRecord* record = FindOwnRecord();
  // A read hold is enough for this write: the map stays unchanged, and each thread finds only the
  // record under its own id.
  if (record != nullptr) record->log = log;
  Threads().lock_words.UnlockRead();
  return record != nullptr;
}

GeneralLog* GetThreadLog() {
  Threads().lock_words.LockRead();
  const ThreadStartRecord* record = FindOwnRecord();
  GeneralLog* log = record != nullptr ? record->log : nullptr;
  Threads().lock_words.UnlockRead();
  return log;
}

GeneralLog* GetThreadLogForCrash() {
  for (int attempt = 0; attempt < kCrashLockTries; ++attempt) {
    if (Threads().lock_words.TryLockRead()) {
      const ThreadStartRecord* record = FindOwnRecord();
      GeneralLog* log = record != nullptr ? record->log : nullptr;
      Threads().lock_words.UnlockRead();
      return log;
    }
    PauseOneMillisecond();
  }
  return nullptr;
}

std::size_t RegisteredThreadCount() {
  Threads().lock_words.LockRead();
  const std::size_t count = Threads().records.size();
  Threads().lock_words.UnlockRead();
  return count;
}

}  // namespace NSquemot

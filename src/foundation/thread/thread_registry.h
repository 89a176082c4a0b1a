#pragma once
// The process-wide registry of the threads started through StartThread and
// StartThreadEx, keyed by kernel thread id, and the log each thread attaches
// to its record so that crash reports of that thread go into its log.
#include <cstddef>
#include <cstdint>

namespace NSquemot {

class GeneralLog;

using ThreadRoutine = void (*)(void* argument);
using ThreadRoutineEx = std::uint32_t (*)(void* argument);

// One per started thread: made by the start routine, registered and freed by
// the thread's trampoline.
struct ThreadStartRecord {
  // Attached log; written only by the record's own thread.
  GeneralLog* log = nullptr;
  // Exactly one of the two routines is set.
  ThreadRoutine routine = nullptr;
  ThreadRoutineEx routine_ex = nullptr;
  void* argument = nullptr;
};

// Write hold of the registry. Must not be taken by a thread that already
// holds it.
void LockThreadRegistry();
void UnlockThreadRegistry();

// The crash path's form: tries for a bounded time and answers false when the
// registry stays held (the crashed thread itself may hold it); the caller
// then goes on without it.
[[nodiscard]] bool TryLockThreadRegistryForCrash();

// Registry changes, made by the trampolines.
void RegisterThread(std::uint32_t thread_id, ThreadStartRecord* record);
void UnregisterThread(std::uint32_t thread_id);

// Attaches `log` to the calling thread's record; false (nothing changes) on
// a thread that did not start through the start routines.
[[nodiscard]] bool SetThreadLog(GeneralLog* log);
// The calling thread's log, or null (unregistered thread or no log).
GeneralLog* GetThreadLog();
// The same for the crash path: a bounded try for the read hold; null when
// the registry stays held.
GeneralLog* GetThreadLogForCrash();

std::size_t RegisteredThreadCount();

}  // namespace NSquemot

#pragma once
// A process-wide callback that test programs set to stop a process at a
// chosen database call: the crash tests count the calls of an action and
// kill the process before or after each one, then check what the databases
// hold. The product never sets it (nothing reads the environment or any
// setting for it), so every call point costs one relaxed atomic load.
//
// The call points, in the order a transaction passes them: before each
// routine call goes out (RoutineCall::Start), before the commit that ends a
// transaction is sent, and after that commit succeeded. A scope that only
// ends its part of a nested transaction sends nothing and calls nothing.
//
// Set it before the calls run and clear it after; the callback runs on the
// thread making the call and must be safe there.
#include <atomic>
#include <cstdint>

namespace vantorel {

enum class DatabaseCallPoint : uint8_t {
  kRoutineCall,  // a routine call is about to go out
  kCommit,       // a transaction's commit is about to go out
  kCommitted,    // a transaction's commit succeeded
};

using DatabaseCallHook = void (*)(DatabaseCallPoint point);

// Installs `hook` (nullptr removes it).
void SetDatabaseCallHook(DatabaseCallHook hook);

namespace database_call_hook_internal {
extern std::atomic<DatabaseCallHook> installed;
}  // namespace database_call_hook_internal

// Calls the installed hook, if any, with `point`.
inline void PassDatabaseCallPoint(DatabaseCallPoint point) {
  const DatabaseCallHook hook = database_call_hook_internal::installed.load(std::memory_order_relaxed);
  if (hook != nullptr) hook(point);
}

}  // namespace vantorel

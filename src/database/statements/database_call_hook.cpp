/*
 * Holds the one process-wide hook pointer, null until a hook is set; the relaxed store orders no
 * other memory.
 */
#include "database/statements/database_call_hook.h"

namespace vantorel {

namespace database_call_hook_internal {
std::atomic<DatabaseCallHook> installed{nullptr};
}  // namespace database_call_hook_internal

void SetDatabaseCallHook(DatabaseCallHook hook) {
  database_call_hook_internal::installed.store(hook, std::memory_order_relaxed);
}

}  // namespace vantorel

/*
 * Resolves the caller's entry by a checked cast, so a missing entry or one of another type gives
 * null and no right.
 */
#include "actions/action_frame.h"

#include "foundation/identity/request_context.h"
#include "users/user_entry.h"

namespace vantorel {

UserEntry* CallerEntry(const RequestFrame& frame) { return dynamic_cast<UserEntry*>(frame.caller.user_entry); }

bool CallerHasRight(const RequestFrame& frame, std::size_t right) {
  const UserEntry* entry = CallerEntry(frame);
  return entry != nullptr && entry->HasRight(right);
}

}  // namespace vantorel

#pragma once
// The routine of an account's sync thread, started by MailAccount::StartSync
// with the account's session as its argument.
#include <cstdint>

namespace vantorel {

// Attaches the session's log to the thread and runs until the session's run
// flag is cleared; its wake event ends each wait early, and each round
// clears a full resynchronisation request under the session's connection
// lock, as a sync cycle holds it. Answers 0.
std::uint32_t ImapSyncThread(void* session);

}  // namespace vantorel

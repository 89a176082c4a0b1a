#include "mail/imap/imap_sync_thread.h"

#include "foundation/thread/thread_registry.h"
#include "mail/imap/imap_session.h"

namespace vantorel {
namespace {

// How long one wait of an idle thread lasts before it looks at the run flag
// again; a stop wakes it at once.
constexpr std::uint32_t kIdleRoundMs = 5000;

}  // namespace

std::uint32_t ImapSyncThread(void* session) {
  auto& imap = *static_cast<ImapSession*>(session);
  (void)NSquemot::SetThreadLog(imap.Log());  // a thread without a log logs nowhere
  // The cycles of the sync loop run here; until they do, the thread keeps
  // its place between the account's start and stop, and each round stands
  // for a cycle: under the session's connection lock, it answers a full
  // resynchronisation asked of it.
  while (imap.IsRunning()) {
    imap.ConnectionLock().Lock();
    if (imap.IsFullSyncRequested()) imap.ClearFullSyncRequest();
    imap.ConnectionLock().Unlock();
    (void)imap.WakeEvent().Wait(kIdleRoundMs);  // a time-out only goes round again
  }
  (void)NSquemot::SetThreadLog(nullptr);
  return 0;
}

}  // namespace vantorel

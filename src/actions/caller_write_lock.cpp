/*
 * Turns the caller's read hold into the write lock for one scope, then back.
 */
#include "actions/caller_write_lock.h"

#include "actions/action_host.h"
#include "users/user_entry.h"

namespace vantorel {

CallerWriteLock::CallerWriteLock(UserEntry& entry, const RequestFrame& frame) : entry_(entry) {
  UserWebServer* web = frame.live_connection ? nullptr : frame.host.ActionsWebServer();
  UserMailSync* mail = frame.host.ActionsUserMailSync();
  if (!entry_.TryUpgradeToWrite(web, mail)) {
    // Another writer may get in here, so values read earlier may be stale.
    entry_.UnlockRead();
    entry_.LockWrite(web, mail);
  }
}

CallerWriteLock::~CallerWriteLock() { (void)entry_.DowngradeToRead(); }

}  // namespace vantorel

#pragma once
// The objects page runs share: the session object of a user (kept in the
// user entry's script slot, so it moves with the user to the next entry on a
// reload) and the application object of a web site (kept by the web
// server). Each record holds the value and the lock it is locked by: lock
// and object travel together, so a run holding the lock across a reload
// still excludes runs on the new entry.
#include "foundation/sync/recursive_spin_lock.h"
#include "script/values/locked_variant_value.h"

namespace vantorel {

class UserEntry;
class UserMailSync;
class UserWebServer;
class WebServer;

struct ScriptObjectRecord {
  ScriptObjectRecord() = default;
  ScriptObjectRecord(const ScriptObjectRecord&) = delete;
  ScriptObjectRecord& operator=(const ScriptObjectRecord&) = delete;

  NSquemot::RecursiveSpinLock lock;
  LockedVariantValue value{&lock};
};

// The user's session record, null while none was made. The caller holds a
// read hold on the entry.
ScriptObjectRecord* FindSessionRecord(UserEntry& entry);
// The user's session record, made when absent under the entry's write hold:
// the caller's read hold is upgraded (or given up while the write hold is
// awaited) and is a read hold again on return.
ScriptObjectRecord& SessionRecordOf(UserEntry& entry, UserWebServer* web, UserMailSync* mail);

// The web site's application record, made on first use, freed with the site.
ScriptObjectRecord& ApplicationRecordOf(WebServer& site);

}  // namespace vantorel

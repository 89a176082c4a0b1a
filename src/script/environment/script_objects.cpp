/*
 * Makes and finds the session and application records that page runs share. Each record is owned
 * through an untyped pointer by its user entry or its site, and the deleter stored with that
 * pointer restores the type to free it.
 */
#include "script/environment/script_objects.h"

#include "users/user_entry.h"
#include "web/site/web_server.h"

namespace vantorel {
namespace {

void DeleteScriptObjectRecord(void* record) { delete static_cast<ScriptObjectRecord*>(record); }

}  // namespace

ScriptObjectRecord* FindSessionRecord(UserEntry& entry) {
  return static_cast<ScriptObjectRecord*>(entry.script_variables.get());
}

ScriptObjectRecord& SessionRecordOf(UserEntry& entry, UserWebServer* web, UserMailSync* mail) {
  if (ScriptObjectRecord* record = FindSessionRecord(entry)) return *record;
  if (!entry.TryUpgradeToWrite(web, mail)) {
    // The read hold goes before the write hold is awaited: two readers, each waiting for the other
    // to leave, would never finish.
    entry.UnlockRead();
    entry.LockWrite(web, mail);
  }
  // Another run may have made it while this one waited.
  if (!entry.script_variables) {
    entry.script_variables = UserEntry::ScriptVariables(new ScriptObjectRecord(), &DeleteScriptObjectRecord);
  }
  auto* record = static_cast<ScriptObjectRecord*>(entry.script_variables.get());
  (void)entry.DowngradeToRead();
  return *record;
}

ScriptObjectRecord& ApplicationRecordOf(WebServer& site) {
  // Runs racing on first use get one record: the others wait here until it is stored.
  std::call_once(site.application_object_once, [&site] {
    site.application_object = WebServer::ScriptObject(new ScriptObjectRecord(), &DeleteScriptObjectRecord);
  });
  return *static_cast<ScriptObjectRecord*>(site.application_object.get());
}

}  // namespace vantorel

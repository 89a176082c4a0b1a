#include "database/stores/store_routines.h"

#include "database/routines/routine_call.h"

namespace vantorel {
namespace {

RoutineDescriptor StatusOnly(std::u16string name) { return {std::move(name), true, {}, {}}; }

// Lets go of the statement's bound buffers and results whatever happened.
void ReleaseStoreRoutineStatement(Database& database, GeneralLog* log) {
  if (!database.ResetParams(log) || !database.CloseCursor(log)) (void)database.ResetStatement(log, false);  // logged
}

}  // namespace

const RoutineDescriptor& ChangeVirtualReferencesRoutine() {
  static const RoutineDescriptor routine = StatusOnly(u"prchngstvirt");
  return routine;
}

const RoutineDescriptor& DeleteScanRoutine() {
  static const RoutineDescriptor routine = StatusOnly(u"prdelscan");
  return routine;
}

const RoutineDescriptor& RewriteSizesRoutine() {
  static const RoutineDescriptor routine = StatusOnly(u"prchngstsizes");
  return routine;
}

const RoutineDescriptor& StoredNameWithExtensionRoutine() {
  static const RoutineDescriptor routine = [] {
    RoutineDescriptor made{u"prhasstext", false, {}, {ResultSetShape{{{u"name", RoutineType::kText}}}}};
    made.set_returning = true;
    return made;
  }();
  return routine;
}

bool CallStoreRoutine(Database& database, GeneralLog* log, const RoutineDescriptor& routine) {
  int32_t status = 0;
  RoutineCall call(database, log, routine);
  if (!call.Start(&status, {})) {
    (void)call.Finish();                        // after a failed Start it only rolls back and resets
    (void)database.ResetStatement(log, false);  // already failing; a failed reset is logged
    return false;
  }
  while (call.NextSet()) {
  }
  const bool done = call.Finish();
  ReleaseStoreRoutineStatement(database, log);
  return done && status == 0;
}

bool HasStoredNameWithExtension(Database& database, GeneralLog* log, bool* found) {
  *found = false;
  RoutineCall call(database, log, StoredNameWithExtensionRoutine());
  if (!call.Start(nullptr, {})) {
    (void)call.Finish();                        // after a failed Start it only rolls back and resets
    (void)database.ResetStatement(log, false);  // already failing; a failed reset is logged
    return false;
  }
  if (call.NextSet()) *found = database.Fetch(log);
  const bool done = call.Finish();
  ReleaseStoreRoutineStatement(database, log);
  return done;
}

}  // namespace vantorel

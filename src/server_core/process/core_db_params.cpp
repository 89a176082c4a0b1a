/*
 * Each function builds its record on the first call and then returns the same object, so callers
 * share every change.
 */
#include "server_core/process/core_db_params.h"

namespace vantorel {

DbConnectParams& CoreDbParams() {
  static DbConnectParams params(DbConnectParams::kFallBackToSystemDatabase, u"vantorel", u"vantorelCore");
  return params;
}

DbConnectParams& CoreServerParams() {
  static DbConnectParams params(DbConnectParams::kFallBackToSystemDatabase, u"vantorel");
  return params;
}

}  // namespace vantorel

#include "server_core/core_database/core_database.h"

namespace vantorel {

ServerDatabase* CoreDatabase() { return nullptr; }
bool IsCoreDatabaseConnected() { return false; }
void CloseCoreDatabase() {}
bool OpenCoreDatabase() { return false; }
bool InstallCoreSchema() { return false; }
bool LoadRoleAccounts() { return false; }
bool EnsureRoleAccounts(uint16_t role_count, GeneralLog* log) {
  (void)role_count;
  (void)log;
  return false;
}

}  // namespace vantorel

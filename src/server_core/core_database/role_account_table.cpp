#include "server_core/core_database/role_account_table.h"

namespace vantorel {

const RoleAccount* GetRoleAccount(uint16_t role_number) {
  (void)role_number;
  return nullptr;
}
uint16_t RoleAccountCount() { return 0; }
uint32_t RoleAccountCapacity() { return 0; }
void InstallProcessRoleAccountLookup() {}

}  // namespace vantorel

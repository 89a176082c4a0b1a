#include "database/sync/role_account_lookup.h"

#include <atomic>

namespace vantorel {
namespace {

// Installed once by the program; read by any thread that queues grants.
std::atomic<RoleAccountNameLookup> installed_lookup{nullptr};

}  // namespace

void InstallRoleAccountLookup(RoleAccountNameLookup lookup) {
  installed_lookup.store(lookup, std::memory_order_release);
}

const char16_t* RoleAccountName(uint16_t role_number) {
  const RoleAccountNameLookup lookup = installed_lookup.load(std::memory_order_acquire);
  return lookup ? lookup(role_number) : nullptr;
}

}  // namespace vantorel

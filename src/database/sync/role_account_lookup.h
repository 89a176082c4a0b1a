#pragma once
// The database layer's view of the process's role-account table: the login
// name of the account that belongs to a role number. The program installs
// the lookup once at start, before any schema pass; the database layer only
// reads it.
#include <cstdint>

namespace vantorel {

// Answers the account name of a 1-based role number, or null when the role
// has no account. The name stays valid for the life of the process.
using RoleAccountNameLookup = const char16_t* (*)(uint16_t role_number);

void InstallRoleAccountLookup(RoleAccountNameLookup lookup);

// The installed lookup's answer; null when none is installed.
const char16_t* RoleAccountName(uint16_t role_number);

}  // namespace vantorel

#pragma once
// The process's table of role accounts: one database login per role number,
// named "r" and five digits, with a password the server made itself.
//
// Readers (GetRoleAccount, the role-account lookup, the fast path of
// EnsureRoleAccounts) take no lock, so a record never changes once it is
// published: records live in chunks that never move, the count is stored
// with release once a record is whole, and an account that changes gets a new
// record in its place while the old one stays allocated for the life of the
// process. A pointer handed out therefore always reads one whole record.
#include <cstdint>

namespace vantorel {

inline constexpr int kRoleAccountNameSize = 7;       // "r%.5hu" and its terminating zero
inline constexpr int kRoleAccountPasswordSize = 17;  // at most 16 characters and a terminating zero
inline constexpr int kRoleAccountMaxPasswordLength = 16;
// The capacity of the table is always a whole multiple of this.
inline constexpr uint32_t kRoleAccountChunk = 81;

// One record: 25 wide characters.
struct RoleAccount {
  char16_t name[kRoleAccountNameSize];
  char16_t password[kRoleAccountPasswordSize];
  uint8_t password_length;
  uint8_t reserved;
};
static_assert(sizeof(RoleAccount) == 25 * sizeof(char16_t));

// The record of a 1-based role number, or null for 0 or a number above the
// count. The record stays valid and unchanged for the life of the process.
const RoleAccount* GetRoleAccount(uint16_t role_number);

// The number of accounts present (role numbers 1 to the count).
uint16_t RoleAccountCount();

// The capacity of the table: count / 81 * 81 + 81 once it holds records, 0
// while it is empty.
uint32_t RoleAccountCapacity();

// The role-account lookup of the database layer (grants to role accounts)
// answering from this table; installed once at process start.
void InstallProcessRoleAccountLookup();

}  // namespace vantorel

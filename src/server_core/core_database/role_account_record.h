#pragma once
// Making the record of a new role account: its login name and a password
// drawn from the kernel's cryptographically secure source.
#include <cstdint>
#include <string_view>

#include "server_core/core_database/role_account_table.h"

namespace vantorel {

// The password alphabet: the codes 40 to 126 except 92 (backslash). It holds
// no apostrophe and no backslash.
inline constexpr char16_t kFirstPasswordCharacter = 40;
inline constexpr char16_t kLastPasswordCharacter = 126;
inline constexpr char16_t kExcludedPasswordCharacter = 92;
inline constexpr int kMinRoleAccountPasswordLength = 8;

// "r%.5hu" of the role number into `name` (with its terminating zero).
void FormatRoleAccountName(uint16_t role_number, char16_t (&name)[kRoleAccountNameSize]);

// A password of 8 to 16 characters of the alphabet, each length and each
// character equally likely (rejection sampling, so no value is favoured).
void MakeRoleAccountPassword(RoleAccount& record);

// The record of a stored account: the name (at most 6 characters) and the
// password up to its first blank (the column is fixed-width, padded with
// blanks), at most 16 characters.
RoleAccount MakeStoredRoleAccount(std::u16string_view name, std::u16string_view password);

}  // namespace vantorel

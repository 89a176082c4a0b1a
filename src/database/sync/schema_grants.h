#pragma once
// The grants that follow a new routine or view.
//
// SQL Server texts are written as the server has always written them: a new
// procedure is granted to public, a view to public or to one role account.
// PostgreSQL lets every login execute a new routine, so there EXECUTE is
// first revoked from PUBLIC and then granted to the instance's login group
// only; what SQL Server grants to public goes to that group.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "database/sync/created_object_name.h"

namespace vantorel {

// Role number of a view grant: none, or everyone.
inline constexpr uint16_t kNoGrantRole = 0;
inline constexpr uint16_t kPublicGrantRole = 0xFFFF;

// "GRANT EXECUTE ON <name> TO public".
std::u16string ProcedureGrantSqlServer(std::u16string_view name);

// "GRANT SELECT ON <view> TO public" for kPublicGrantRole, "GRANT SELECT ON
// <view> TO <account>" for another role number; nothing when that role has
// no account.
std::optional<std::u16string> ViewGrantSqlServer(std::u16string_view view, uint16_t role_number);

// "REVOKE EXECUTE ON FUNCTION|PROCEDURE <name>(<argument types>) FROM PUBLIC".
std::u16string RoutineRevokePostgres(SqlObjectKind kind, std::u16string_view name, std::u16string_view arguments);

// "GRANT EXECUTE ON FUNCTION|PROCEDURE <name>(<argument types>) TO <grantee>".
std::u16string RoutineGrantPostgres(SqlObjectKind kind, std::u16string_view name, std::u16string_view arguments,
                                    std::u16string_view grantee);

// "GRANT SELECT ON <view> TO <grantee>", where kPublicGrantRole means the
// login group and another role number that role's account; nothing when
// there is no such grantee.
std::optional<std::u16string> ViewGrantPostgres(std::u16string_view view, uint16_t role_number,
                                                std::u16string_view login_group);

}  // namespace vantorel

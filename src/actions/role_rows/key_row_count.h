#pragma once
// Whether a role sees the row of one key in a node's table: counted in the
// role's view of the table under the role's own database login, so that the
// view's admin select decides. A role without an admin select for the node
// sees every row and no statement runs.
#include <cstdint>
#include <string_view>

#include "actions/role_rows/role_connection_slot.h"
#include "documents/key_row_filter.h"

namespace NSquemot {
class GeneralLog;
}

namespace vantorel {

class NodeDefinition;

// The longest count statement, in characters.
inline constexpr std::size_t kKeyRowCountMaxLength = 255;

// Writes "SELECT Count(*) FROM <stem><role> WHERE <key field> = <key>" into
// `out` (room for kKeyRowCountMaxLength characters and a terminating zero),
// the stem being the node's table name without its first three characters,
// prefixed by "dbo." on SQL Server. Answers the length; 0 when a name fails
// the identifier rule (1000980 with the name) or the text would be longer
// (1000981), reported into `log`.
std::size_t FormatKeyRowCount(char16_t (&out)[kKeyRowCountMaxLength + 1], const NodeDefinition& node, uint16_t role,
                              int64_t key, uint8_t dialect, NSquemot::GeneralLog* log);

// The row visibility check of `node`'s row `key` for role `role`: kVisible
// at once when the role has no admin filter bit for the node; otherwise (and
// for role 0, which the opener refuses) the slot is opened for the role
// through `opener` and the row counted there.
// kFailed (reported into `log`) when no connection came up or a step of the
// statement failed; the slot keeps its connection for later counts.
[[nodiscard]] RowVisibility CountRoleKeyRows(RoleConnectionSlot& slot, RoleConnectionOpener& opener,
                                             const UserEntry* caller, const NodeDefinition& node, int64_t key,
                                             uint16_t role, NSquemot::GeneralLog* log);

}  // namespace vantorel

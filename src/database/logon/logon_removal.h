#pragma once
// Removing rows of the logon table: one connection's row, known by its server
// process id and logon key, or every row at start-up. On PostgreSQL only the
// instance's own login may do either.
#include <cstdint>

#include "database/database.h"

namespace vantorel {

inline constexpr uint32_t kMsgLogonRemovalFailed = 1000082;

// Removes the row (`server_process_id`, `logon_key`) through `connection`.
// False, logged, when the call fails or the routine answers anything but 0.
[[nodiscard]] bool RemoveLogon(GeneralLog* log, Database& connection, int32_t server_process_id, int64_t logon_key);

// Removes every logon row, left over from an earlier run. False, logged, as
// RemoveLogon.
[[nodiscard]] bool DeleteAllLogons(GeneralLog* log, Database& database);

}  // namespace vantorel

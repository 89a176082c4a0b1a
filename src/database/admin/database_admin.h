#pragma once
// Administration of databases and logins over one connection, for its
// dialect, run on the server's system database. Each answers whether its
// statements ran; failures are logged where they happen. A name or statement
// that would not fit its limit is refused (logged 1000970), never cut short.
#include <cstdint>
#include <string_view>

#include "database/database.h"

namespace vantorel {

// Message ids the administration logs.
inline constexpr uint32_t kMsgAdminStatementTooLong = 1000970;
inline constexpr uint32_t kMsgDatabaseOptionRefused = 1000971;
inline constexpr uint32_t kMsgPasswordVerifierFailed = 1000972;

// Runs a query whose first column of the first row is a bit: true when the
// query ran, with the bit in `flag` (0 for no row, NULL or a failed fetch).
[[nodiscard]] bool QueryFlag(Database& db, GeneralLog* log, const char16_t* query, uint8_t* flag);
// `flag` tells whether a database of that name exists; on PostgreSQL the
// name is folded as the connection folds it and compared exactly.
[[nodiscard]] bool DatabaseExists(Database& db, GeneralLog* log, std::u16string_view name, uint8_t* flag);
// The password never reaches a log: failures show asterisks in its place.
// PostgreSQL receives a SCRAM-SHA-256 verifier, never the clear text.
[[nodiscard]] bool CreateLogin(Database& db, GeneralLog* log, std::u16string_view login, std::u16string_view password);
// SQL Server: lets the login use the database unless it already may.
[[nodiscard]] bool GrantLoginAccess(Database& db, GeneralLog* log, std::u16string_view login,
                                    std::u16string_view database);
// PostgreSQL: grants CONNECT on the database unless the role has it.
[[nodiscard]] bool GrantConnectPrivilege(Database& db, GeneralLog* log, std::u16string_view role,
                                         std::u16string_view database);
// SQL Server: data and log files in the given folders (each ending with a
// backslash; none: beside the current database's first file) with sizes in
// megabytes (0: the server's default). PostgreSQL: `folder_or_template`
// names the template and `log_folder_or_options` holds options from the
// settings, accepted only when each is one of OWNER, ENCODING, LC_COLLATE,
// LC_CTYPE, TABLESPACE or CONNECTION LIMIT with a plain value (others are
// refused, logged 1000971). Empty views are "not given".
[[nodiscard]] bool CreateDatabase(Database& db, GeneralLog* log, std::u16string_view name,
                                  std::u16string_view folder_or_template, uint16_t data_size, uint16_t log_size,
                                  std::u16string_view log_folder_or_options);

}  // namespace vantorel

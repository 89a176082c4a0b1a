#pragma once
// A server connection logged in as one of the core database's role accounts,
// for SQL run on behalf of a user. While it lives it is registered in the
// logon table under a random logon key, its server process id and the user
// id, so that the database can tell which user the connection acts for.
//
// On SQL Server the connection registers and removes itself. On PostgreSQL
// the logon routines are executable by the instance's own login only: the
// connection reads its backend id with pg_backend_pid() and the instance's
// connection (ServerDatabaseOwner::RunOnInstanceConnection) registers and
// removes the row for it, so SQL run under a role account can never register
// itself as another user.
//
// A removal that fails at destruction is handed to the owner's deferred
// removals; a later registration that meets the same id takes it back out
// and retries it.
#include <cstdint>

#include "database/logon/logon_removal.h"
#include "database/server_database.h"

namespace vantorel {

// Message ids of the logon connection.
inline constexpr uint32_t kMsgLogonNeedsInstanceConnection = 1000965;
inline constexpr uint32_t kMsgLogonFailed = 1002003;

class LogonDatabase : public ServerDatabase {
 public:
  // Role account names are six characters ("r" and five digits); a longer
  // name is cut to six. Sets the session's date order to year, month, day
  // (a failure leaves the connection marked not connected) and, with a
  // non-zero `user_id`, registers the connection; creators test logon_key().
  LogonDatabase(GeneralLog* log, DbConnectParams& params, const char16_t* database_name, uint16_t role_index,
                int64_t user_id, ServerDatabaseOwner* owner, const char16_t* role_account, const char16_t* password,
                int password_length, const OdbcEnvironment& environment = ProcessOdbcEnvironment());
  // Removes the logon row, or defers its removal to the owner.
  ~LogonDatabase() override;

  // Registers the connection for `user_id` unless it already is. False,
  // logged, with no key kept, when it cannot.
  [[nodiscard]] bool RegisterLogon(GeneralLog* log, const int64_t& user_id);

  int64_t logon_key() const { return logon_key_; }
  int32_t server_process_id() const { return server_process_id_; }
  uint16_t role_index() const { return role_index_; }

 private:
  // One praddlogon call; false when it could not be made. `status` then
  // holds its answer and server_process_id_ the id it registered or met.
  [[nodiscard]] bool CallAddLogon(GeneralLog* log, int64_t user_id, int32_t* status);
  // The backend id of this connection on PostgreSQL.
  [[nodiscard]] bool ReadBackendId(GeneralLog* log);
  // prdellogonex for (`server_process_id`, `logon_key`) on the connection
  // allowed to call it.
  [[nodiscard]] bool Remove(GeneralLog* log, int32_t server_process_id, int64_t logon_key);

  int64_t logon_key_ = 0;  // 0 while not registered
  // 32-bit: PostgreSQL backend ids do not fit SQL Server's smallint.
  int32_t server_process_id_ = 0;
  uint16_t role_index_;
};

}  // namespace vantorel

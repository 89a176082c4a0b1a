#pragma once
// The instance's ordinary connection: every diagnostic record it reports
// counts in the instance's database-error counter, and it can move to another
// database and lower its deadlock priority.
#include "database/database.h"
#include "database/server_database_owner.h"

namespace vantorel {

class ServerDatabase : public Database {
 public:
  // Connects at once with `params` (user and password counted in characters;
  // null: the record's login). Openers test IsConnected. On PostgreSQL the
  // session takes the process's time zone (ProcessTimeZone); a zone that is
  // not found or that the server refuses is logged once per process into
  // `log` (1000901) and the session keeps the cluster's zone.
  ServerDatabase(DbConnectParams& params, const char16_t* database_name, ServerDatabaseOwner* owner,
                 const char16_t* user = nullptr, int user_length = 0, const char16_t* password = nullptr,
                 int password_length = 0, const OdbcEnvironment& environment = ProcessOdbcEnvironment(),
                 GeneralLog* log = nullptr);

  uint32_t ReportError(GeneralLog* log, const char16_t* additional) override;

  // Moves the connection to `name` (null: the system database). With `params`
  // it reconnects (the new session takes the process's time zone as at
  // construction), which is the only way on PostgreSQL; without them it runs
  // USE on SQL Server and refuses on PostgreSQL (1000956), which has no USE.
  [[nodiscard]] bool UseDatabase(GeneralLog* log, DbConnectParams* params, const char16_t* name);
  // Makes this session the preferred deadlock victim on SQL Server, so that
  // maintenance work rather than requests is given up. PostgreSQL has no
  // such priority: true without sending anything.
  [[nodiscard]] bool SetLowDeadlockPriority(GeneralLog* log);

  // Marks the connection as reaching no database of its own, as for a
  // database that does not exist yet and that the preparation creates.
  void MarkNoDatabaseSelected() { ClearBits(kDatabaseSelected); }

  ServerDatabaseOwner* owner() const { return owner_; }

 private:
  // Puts the process's time zone into force on a new PostgreSQL session.
  void SetSessionTimeZone(GeneralLog* log);

  ServerDatabaseOwner* owner_;  // not owned; may be null
};

}  // namespace vantorel

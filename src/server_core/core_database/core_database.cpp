#include "server_core/core_database/core_database.h"

#include <atomic>
#include <memory>
#include <string_view>
#include <vector>

#include "database/admin/database_admin.h"
#include "database/odbc/odbc_text.h"
#include "server_core/core_database/core_schema.h"
#include "server_core/core_database/role_account_record.h"
#include "server_core/core_database/role_account_table.h"
#include "server_core/instances/instance_table.h"
#include "server_core/process/core_db_params.h"
#include "server_core/process/process_flags.h"
#include "server_core/process/process_log.h"

namespace vantorel {
namespace {

// The insert of one role account. The values are bound, and reports name
// only the statement's head, so that no password reaches a log.
constexpr const char16_t* kInsertRoleAccount = u"INSERT INTO roles (id, uid, pwd) VALUES (?, ?, ?)";
constexpr const char16_t* kInsertRoleAccountReport = u"INSERT INTO roles";

// Replaced only under LockInstanceTable; atomic so that a glance from another
// thread never reads a torn pointer.
std::atomic<ServerDatabase*> core_connection{nullptr};
std::atomic<const OdbcEnvironment*> core_environment{nullptr};
std::atomic<GeneralLog*> core_log{nullptr};

GeneralLog* CoreLog() {
  GeneralLog* log = core_log.load(std::memory_order_acquire);
  return log != nullptr ? log : &ProcessLog();
}

OdbcEnvironment CoreEnvironment() {
  const OdbcEnvironment* environment = core_environment.load(std::memory_order_acquire);
  return environment != nullptr ? *environment : ProcessOdbcEnvironment();
}

class InstanceTableHold {
 public:
  InstanceTableHold() { LockInstanceTable(); }
  ~InstanceTableHold() { UnlockInstanceTable(); }
  InstanceTableHold(const InstanceTableHold&) = delete;
  InstanceTableHold& operator=(const InstanceTableHold&) = delete;
};

// Creates the core database from the server's system database and moves the
// connection to it. SQL Server switches with USE; PostgreSQL has no USE, so
// there every switch is a new connection.
bool CreateCoreDatabase(ServerDatabase& db, GeneralLog* log, bool reconnect) {
  DbConnectParams* server_params = reconnect ? &CoreServerParams() : nullptr;
  DbConnectParams* core_params = reconnect ? &CoreDbParams() : nullptr;
  return db.UseDatabase(log, server_params, nullptr) && CreateDatabase(db, log, kCoreDatabaseName, {}, 0, 0, {}) &&
         db.UseDatabase(log, core_params, kCoreDatabaseName);
}

// Runs `statement`, its completion judged as every statement's; the report
// names `report_name`.
bool RunStatement(Database& db, GeneralLog* log, const char16_t* statement, const char16_t* report_name) {
  if (!db.CheckUsable(log)) return false;
  return db.CheckResult(log, db.Api().ExecDirectW(db.StatementHandle(), OdbcText(statement), SQL_NTS), report_name,
                        nullptr, false, false);
}

// Reads every row of readroles into `records` (the account of role n at
// n - 1). False when the statement or a fetch fails; `records` stays empty
// when there is no row.
bool ReadRoleAccounts(Database& db, GeneralLog* log, std::vector<RoleAccount>& records) {
  const char16_t* statement = ReadRolesStatement(db.dialect());
  if (!RunStatement(db, log, statement, statement)) return false;
  uint16_t id = 0;
  char16_t name[kRoleAccountNameSize] = {};
  char16_t password[kRoleAccountPasswordSize] = {};
  SQLLEN id_indicator = 0;
  SQLLEN name_indicator = 0;
  SQLLEN password_indicator = 0;
  bool read = db.BindCol(log, 1, SQL_C_USHORT, &id, 0, &id_indicator) &&
              db.BindCol(log, 2, SQL_C_WCHAR, name, sizeof name, &name_indicator) &&
              db.BindCol(log, 3, SQL_C_WCHAR, password, sizeof password, &password_indicator);
  while (read) {
    const SQLRETURN code = db.Api().Fetch(db.StatementHandle());
    if (code == SQL_NO_DATA) break;
    read = db.CheckResult(log, code, u"Fetch", nullptr, true, false);
    if (!read) break;
    if (id_indicator == SQL_NULL_DATA || id == 0) continue;
    // Rows come highest id first: the first one sizes the table.
    if (records.empty()) records.resize(id);
    if (id > records.size()) continue;
    const std::u16string_view stored_name = name_indicator == SQL_NULL_DATA ? std::u16string_view() : name;
    const std::u16string_view stored_password = password_indicator == SQL_NULL_DATA ? std::u16string_view() : password;
    records[id - 1u] = MakeStoredRoleAccount(stored_name, stored_password);
  }
  // The statement is made reusable whatever happened; a failure here shows at
  // its next use.
  (void)db.CloseCursor(nullptr);
  (void)db.UnbindCols(nullptr);
  return read;
}

// Inserts one new role account into the roles table.
bool InsertRoleAccount(Database& db, GeneralLog* log, uint16_t role_number, const RoleAccount& record) {
  if (!db.CheckUsable(log)) return false;
  SQLBIGINT id = role_number;
  RoleAccount values = record;
  SQLLEN id_indicator = 0;
  SQLLEN text_indicators[2] = {SQL_NTS, SQL_NTS};
  bool inserted = db.BindParam(log, 1, SQL_C_SBIGINT, SQL_BIGINT, &id, 0, 0, 0, SQL_PARAM_INPUT, &id_indicator) &&
                  db.BindParam(log, 2, SQL_C_WCHAR, SQL_WCHAR, values.name, sizeof values.name,
                               kRoleAccountNameSize - 1, 0, SQL_PARAM_INPUT, &text_indicators[0]) &&
                  db.BindParam(log, 3, SQL_C_WCHAR, SQL_WCHAR, values.password, sizeof values.password,
                               kRoleAccountMaxPasswordLength, 0, SQL_PARAM_INPUT, &text_indicators[1]) &&
                  RunStatement(db, log, kInsertRoleAccount, kInsertRoleAccountReport) && db.CloseCursor(log);
  // The parameters point into this frame: they never outlive it.
  (void)db.ResetParams(nullptr);
  volatile char16_t* secret = values.password;
  for (int i = 0; i < kRoleAccountPasswordSize; ++i) secret[i] = 0;
  return inserted;
}

// Under LockInstanceTable.
void DeleteCoreConnection() { delete core_connection.exchange(nullptr, std::memory_order_acq_rel); }

}  // namespace

ServerDatabase* CoreDatabase() { return core_connection.load(std::memory_order_acquire); }

bool IsCoreDatabaseConnected() {
  const ServerDatabase* db = CoreDatabase();
  return db != nullptr && db->IsConnected();
}

void CloseCoreDatabase() { DeleteCoreConnection(); }

bool OpenCoreDatabase() {
  DeleteCoreConnection();
  GeneralLog* log = CoreLog();
  auto db = std::make_unique<ServerDatabase>(CoreDbParams(), kCoreDatabaseName, nullptr, nullptr, 0, nullptr, 0,
                                             CoreEnvironment(), log);
  bool ready = false;
  if (!db->IsConnected()) {
    // Typically the core database does not exist yet.
    ready = CreateCoreDatabase(*db, log, true);
  } else if (db->NoDatabaseSelected()) {
    ready = CreateCoreDatabase(*db, log, db->IsNotSqlServer());
  } else {
    ready = true;
  }
  if (!ready) return false;
  core_connection.store(db.release(), std::memory_order_release);
  if (!InstallCoreSchema() || !LoadRoleAccounts()) {
    DeleteCoreConnection();
    return false;
  }
  ProcessFlags().fetch_or(kProcessCoreDbReady, std::memory_order_acq_rel);
  return true;
}

bool InstallCoreSchema() {
  ServerDatabase* db = CoreDatabase();
  return db != nullptr && InstallCoreSchemaOn(*db, CoreLog());
}

bool LoadRoleAccounts() {
  ServerDatabase* db = CoreDatabase();
  GeneralLog* log = CoreLog();
  if (db == nullptr) return false;
  std::vector<RoleAccount> records;
  if (!ReadRoleAccounts(*db, log, records)) return false;
  if (!records.empty()) ProcessRoleAccounts().Replace(records);
  return true;
}

bool EnsureRoleAccounts(uint16_t role_count, GeneralLog* log) {
  RoleAccountTable& table = ProcessRoleAccounts();
  if (table.count() >= role_count) return true;
  InstanceTableHold hold;
  table.Grow(RoleAccountCapacityFor(role_count));
  for (uint32_t role = table.count() + 1u; role <= role_count; ++role) {
    RoleAccount record = {};
    FormatRoleAccountName(static_cast<uint16_t>(role), record.name);
    MakeRoleAccountPassword(record);
    ServerDatabase* db = CoreDatabase();
    if (db == nullptr || !InsertRoleAccount(*db, log, static_cast<uint16_t>(role), record)) {
      // The record was never published; the loop opens the core database
      // again at its next pass.
      ProcessFlags().fetch_and(static_cast<uint8_t>(~kProcessCoreDbReady), std::memory_order_acq_rel);
      DeleteCoreConnection();
      return false;
    }
    table.Append(record);
  }
  return true;
}

void SetCoreDatabaseEnvironment(const OdbcEnvironment* environment) {
  core_environment.store(environment, std::memory_order_release);
}

void SetCoreDatabaseLog(GeneralLog* log) { core_log.store(log, std::memory_order_release); }

void ResetCoreDatabase() {
  InstanceTableHold hold;
  DeleteCoreConnection();
  ProcessRoleAccounts().Clear();
  // The records forget the dialect the connections taught them.
  CoreDbParams().set_flags(DbConnectParams::kFallBackToSystemDatabase);
  CoreServerParams().set_flags(DbConnectParams::kFallBackToSystemDatabase);
}

}  // namespace vantorel

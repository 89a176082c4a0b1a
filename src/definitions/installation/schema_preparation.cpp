// The preparation pass of the main and the archive database at start-up:
// creation of what is missing, the schema check, the decision whether its
// script runs now, the installation and the user bootstrap.
#include <string>

#include "database/admin/database_admin.h"
#include "database/ddl/sql_names.h"
#include "database/schema/existing_schema.h"
#include "database/schema/existing_schema_reader.h"
#include "database/server_database.h"
#include "definitions/definition_context.h"
#include "definitions/installation/installation_messages.h"
#include "definitions/installation/login_group.h"
#include "definitions/installation/preparation_host.h"
#include "definitions/rights/role_catalog.h"
#include "server_core/settings/settings_flags.h"

namespace vantorel {
namespace {

// Reads the snapshot of a database the connection reaches, or creates the
// database and moves the connection to it (its snapshot then stays empty
// with the dialect alone).
bool OpenOrCreate(NSquemot::GeneralLog& log, const PreparedDatabase& target, ExistingSchema& snapshot) {
  ServerDatabase* database = target.connection;
  if (database == nullptr) {
    (void)log.LogWide(kMsgSnapshotNotRead, target.name);
    return false;
  }
  const uint8_t dialect = database->dialect();
  if (!database->NoDatabaseSelected()) {
    if (dialect != kDialectSqlServer && dialect != kDialectPostgreSql) {
      (void)log.LogWide(kMsgSnapshotNotRead, target.name);
      return false;
    }
    const bool read = ReadSchema(*database, &log, snapshot) && snapshot.BuildIndex();
    (void)database->ResetStatement(&log, false);  // the next user resets a statement left dirty
    if (!read) {
      (void)log.LogWide(kMsgSnapshotNotRead, target.name);
      return false;
    }
    return true;
  }
  const DatabaseCreation& creation = target.creation;
  const bool created = CreateDatabase(*database, &log, target.name, creation.folder_or_template, creation.data_size,
                                      creation.log_size, creation.log_folder_or_options);
  // PostgreSQL has no USE: it reconnects with the connection's own record.
  DbConnectParams* reconnect = dialect == kDialectPostgreSql ? target.reconnect : nullptr;
  if (created && database->UseDatabase(&log, reconnect, target.name.c_str())) {
    snapshot.Clear();
    snapshot.dialect = database->dialect();
    (void)log.LogWide(kMsgDatabaseCreated, target.name);
    return true;
  }
  // A failed USE has reported itself; a failed reconnection has not.
  if (created && reconnect != nullptr) (void)database->ReportError(&log, nullptr);
  (void)log.LogWide(kMsgDatabaseNotCreated, target.name);
  return false;
}

// Whether the server knows the login (or role) `name`.
bool LoginExists(NSquemot::GeneralLog& log, Database& database, std::u16string_view name, bool& exists) {
  std::u16string query = database.dialect() == kDialectSqlServer
                             ? u"SELECT CAST(1 AS Bit) FROM sys.server_principals WHERE name = N'"
                             : u"SELECT true FROM pg_roles WHERE rolname = '";
  AppendLiteralText(query, name);
  query.push_back(u'\'');
  uint8_t flag = 0;
  if (!QueryFlag(database, &log, query.c_str(), &flag)) return false;
  exists = flag != 0;
  return true;
}

bool ExecOnce(NSquemot::GeneralLog& log, Database& database, const std::u16string& statement) {
  return database.ExecDirect(&log, statement.c_str()) && database.CloseCursor(&log);
}

// Whether the role login `login` holds more than reading its role's views:
// an attribute that widens a login, or membership in a role that reaches
// server files, programs, all data or all settings.
bool IsLoginWide(NSquemot::GeneralLog& log, Database& database, std::u16string_view login, bool& wide) {
  std::u16string query =
      u"SELECT rolsuper OR rolcreaterole OR rolcreatedb OR rolbypassrls OR rolreplication"
      u" OR pg_has_role(oid, 'pg_read_server_files', 'MEMBER') OR pg_has_role(oid, 'pg_write_server_files', 'MEMBER')"
      u" OR pg_has_role(oid, 'pg_execute_server_program', 'MEMBER') OR pg_has_role(oid, 'pg_read_all_data', 'MEMBER')"
      u" OR pg_has_role(oid, 'pg_read_all_settings', 'MEMBER') FROM pg_roles WHERE rolname = '";
  AppendLiteralText(query, login);
  query.push_back(u'\'');
  uint8_t flag = 0;
  if (!QueryFlag(database, &log, query.c_str(), &flag)) return false;
  wide = flag != 0;
  return true;
}

// The caller's SQL of sql-query runs under the role logins, so a login
// keeps nothing but its role's views: what widens it is taken away, and a
// login that stays wide (a superuser, which only a superuser may change)
// stops the preparation.
bool NarrowRoleLogin(NSquemot::GeneralLog& log, Database& database, std::u16string_view login) {
  bool wide = false;
  if (!IsLoginWide(log, database, login, wide)) return false;
  if (!wide) return true;
  std::u16string name;
  AppendIdentifier(name, login, database.dialect());
  (void)ExecOnce(log, database, u"ALTER ROLE " + name + u" NOCREATEDB NOCREATEROLE");
  (void)ExecOnce(log, database,
                 u"REVOKE pg_read_server_files, pg_write_server_files, pg_execute_server_program, pg_read_all_data,"
                 u" pg_read_all_settings FROM " +
                     name);
  return IsLoginWide(log, database, login, wide) && !wide;
}

}  // namespace

std::u16string InstanceLoginGroup(std::u16string_view database_name) {
  constexpr std::size_t kLongest = 63;
  std::u16string name = u"lg_";
  uint32_t hash = 2166136261U;
  for (char16_t c : database_name) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    const bool plain = (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_';
    name.push_back(plain ? c : u'_');
    hash = (hash ^ c) * 16777619U;
  }
  if (name.size() > kLongest) {
    static constexpr char16_t kHex[] = u"0123456789abcdef";
    name.resize(kLongest - 9);
    name.push_back(u'_');
    for (int shift = 28; shift >= 0; shift -= 4) name.push_back(kHex[(hash >> shift) & 0xF]);
  }
  return IsPlainIdentifier(name) ? name : std::u16string();
}

bool DefinitionContext::PrepareDatabase(NSquemot::GeneralLog& log, bool defer_allowed) {
  if (preparation_host_ == nullptr) return false;
  PreparationHost& host = *preparation_host_;
  const PreparedDatabase main_target = host.MainDatabase();
  const PreparedDatabase archive_target = host.ArchiveDatabase();
  if (main_target.connection == nullptr || archive_target.connection == nullptr) return false;
  ServerDatabase& main = *main_target.connection;
  ServerDatabase& archive = *archive_target.connection;
  const ServerSettings& options = settings();

  ExistingSchema main_snapshot;
  ExistingSchema archive_snapshot;
  const auto clear_snapshots = [&] {
    main_snapshot.Clear();
    archive_snapshot.Clear();
  };
  bool changed = true;

  // 1. A postponed script goes straight to the decision.
  if ((State() & kStateSchemaPending) == 0) {
    // 2. The main database.
    if (!OpenOrCreate(log, main_target, main_snapshot)) return false;

    // 3. The role logins, and on PostgreSQL the group they belong to.
    const bool postgres = main.dialect() == kDialectPostgreSql;
    login_group_.clear();
    bool group_exists = true;
    if (postgres) {
      login_group_ = InstanceLoginGroup(main_target.name);
      if (login_group_.empty() || !LoginExists(log, main, login_group_, group_exists) ||
          (!group_exists && !ExecOnce(log, main, u"CREATE ROLE " + login_group_ + u" NOLOGIN"))) {
        (void)log.LogText(kMsgCoreDatabaseFailing, kCannotCreateUsers);
        return false;
      }
    }
    for (uint16_t role = 1; role <= role_count(); ++role) {
      RoleLogin login;
      bool exists = false;
      bool ready = host.RoleLoginOf(role, login) && LoginExists(log, main, login.name, exists) &&
                   (exists || CreateLogin(main, &log, login.name, login.password));
      if (ready && postgres) {
        // Membership is asked first so that a member is not granted again.
        std::u16string query = u"SELECT pg_has_role('";
        AppendLiteralText(query, login.name);
        query += u"', '" + login_group_ + u"', 'MEMBER')";
        uint8_t member = 0;
        std::u16string grant = u"GRANT " + login_group_ + u" TO ";
        AppendIdentifier(grant, login.name, main.dialect());
        ready = QueryFlag(main, &log, query.c_str(), &member) && (member != 0 || ExecOnce(log, main, grant)) &&
                NarrowRoleLogin(log, main, login.name);
      }
      if (!ready) {
        (void)log.LogText(kMsgCoreDatabaseFailing, kCannotCreateUsers);
        return false;
      }
    }

    // 4. The archive database.
    if (!OpenOrCreate(log, archive_target, archive_snapshot)) return false;

    // 5. The schema check.
    FreeSchemaLists();
    changed = false;
    if (!GenerateSchema(log, main_snapshot, archive_snapshot, changed)) {
      clear_snapshots();
      FreeSchemaLists();
      (void)log.LogText(kMsgSchemaNotPrepared, nullptr);
      return false;
    }
    if (!changed) {
      clear_snapshots();
      FreeSchemaLists();
      ClearStateBits(kStateSchemaPending);
      return BootstrapUsers(log, main, archive);
    }
  }

  // 6. The decision.
  if (options.Flag(flag::avoidautomaticupdate)) {
    SetStateBits(kStateSchemaPending);
    clear_snapshots();
    FreeSchemaLists();
    return true;
  }
  if ((State() & kStateSchemaPending) == 0) {
    const RoleCatalog& catalog = role_catalog();
    const bool hazardous_allowed = options.Flag(flag::allowhazardeuschanges);
    if ((catalog.hazardous_change() && !hazardous_allowed) ||
        (catalog.lossy_change() && !options.Flag(flag::allowlosts) && !hazardous_allowed)) {
      clear_snapshots();
      FreeSchemaLists();
      (void)log.LogText(kMsgSchemaNotPrepared, nullptr);
      return false;
    }
    if (options.Flag(flag::asyncupdate) && defer_allowed) {
      // The script and the types' lists wait for the next pass.
      SetStateBits(kStateSchemaPending);
      clear_snapshots();
      return true;
    }
  }

  // 7. The installation.
  (void)log.LogText(kMsgInstallStarts, nullptr);
  if (!InstallSchema(log, main, archive)) {
    FreeSchemaLists();
    (void)log.LogText(kMsgInstallFailed, nullptr);
    clear_snapshots();
    return false;
  }
  clear_snapshots();
  FreeSchemaLists();
  return BootstrapUsers(log, main, archive);
}

}  // namespace vantorel

// The lock and settings procedures on the private PostgreSQL cluster, as the
// schema generator writes them and the server calls them through
// RoutineCall: prlock + prunlock pairs on one lock, and prgetsetting picking
// a user's setting over the common one. Each reports calls per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "bench_cluster.h"
#include "database/database.h"
#include "database/ddl/sql_statement_list.h"
#include "database/odbc/odbc_result.h"
#include "database/routines/routine_call.h"
#include "database/schema/existing_schema.h"
#include "database/schema/existing_schema_reader.h"
#include "database/sync/schema_statement_lists.h"
#include "definitions/definition_context.h"
#include "definitions/rights/role_catalog.h"
#include "definitions/system_procedures/lock_procedures.h"
#include "definitions/system_procedures/procedure_writer.h"
#include "definitions/system_procedures/setting_procedures.h"
#include "definitions/system_tables/system_table_generation.h"
#include "definitions/system_tables/system_table_set.h"
#include "null_log.h"
#include "server_core/settings/server_settings.h"
#include "smoke.h"

namespace vantorel {
namespace {

using bench_support::NullLog;

// A smoke run makes a few calls of each.
const int kCalls = bench_support::Sized(5000, 3);
// The name goes into the SQL unquoted, where PostgreSQL folds it to lower case, while Connect gets
// it as written. Keep it a plain lower-case identifier.
constexpr char16_t kDatabase[] = u"sysproc_bench";

using Clock = std::chrono::steady_clock;

// Must be called right after the loop, with a start taken right before it. 5 000 iterations of 2
// calls in 4 seconds give 2 500 calls per second; a zero duration reports 0 instead of dividing by
// it.
void ReportRate(benchmark::State& state, Clock::time_point start, int calls_per_iteration) {
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  state.counters["calls/s"] = seconds > 0 ? static_cast<double>(state.iterations()) * calls_per_iteration / seconds : 0;
}

// A database of its own with the system tables, two users, the lock and
// settings procedures and a common and a user's setting.
bool Prepare() {
  BenchClusterParams cluster;
  Database admin;
  // An interrupted run may have left the database behind, and CREATE DATABASE fails on an existing
  // name. FORCE also ends sessions still connected to it.
  if (!admin.Connect(cluster.params, u"postgres") ||
      !RunBenchSql(admin, std::u16string(u"DROP DATABASE IF EXISTS ") + kDatabase + u" WITH (FORCE)") ||
      !RunBenchSql(admin, std::u16string(u"CREATE DATABASE ") + kDatabase)) {
    return false;
  }
  Database db;
  // Both tables must exist before the schema is read below, where rt_users is named as the users
  // table with the key pdk. The benchmarks act as its user 1.
  if (!db.Connect(cluster.params, kDatabase) || !RunBenchSql(db, u"CREATE TABLE rt_users (pdk bigint PRIMARY KEY)") ||
      !RunBenchSql(db, u"CREATE TABLE rt_xmlpr (pdk bigint PRIMARY KEY)") ||
      !RunBenchSql(db, u"INSERT INTO rt_users VALUES (1), (2)")) {
    return false;
  }
  NullLog log;
  ServerSettings settings(SettingsSource{&log, "/nonexistent-vantorel-bench/", "absent", false});
  DefinitionContext context(settings, log);
  ExistingSchema main;
  ExistingSchema archive;
  // Reads the tables just made, indexes them and resets the statement before the same connection
  // runs the generated SQL.
  if (!ReadSchema(db, nullptr, main) || !main.BuildIndex() || !db.ResetStatement(nullptr, false)) return false;
  // No archive database takes part: its schema stays empty and only shares the dialect of the main
  // one.
  archive.dialect = main.dialect;
  const std::unique_ptr<SystemTableSet> set =
      BuildSystemTableSet(main, archive, SystemTableOptions{}, UsersTableName{u"rt_users", u"pdk", false});
  RoleCatalog& catalog = context.role_catalog();
  bool changed = false;
  // The generation leaves its statements in the catalog's main list. They run here, ahead of the
  // procedures, and create the settings table that the last insert fills.
  if (!GenerateSystemTables(nullptr, *set, main, archive, catalog, changed) ||
      !RunSchemaStatements(db, nullptr, catalog.main_lists().statements)) {
    return false;
  }
  SqlStatementList procedures;
  // The writer collects the procedure texts in the list, which is then run one text at a time.
  ProcedureWriter writer(context, *set, main, procedures);
  (void)GenerateLockProcedures(writer);     // writer.changed() answers
  (void)GenerateSettingProcedures(writer);  // writer.changed() answers
  for (const std::u16string& text : procedures) {
    if (!RunBenchSql(db, text)) return false;
  }
  // The two rows differ only in user and content: NULL marks the common setting, 1 the user's own.
  // BM_GetSetting asks for the same type and table as user 1, so both rows are candidates.
  return writer.ok() &&
         RunBenchSql(db,
                     u"INSERT INTO settings (userid, type, tbid, clxml) VALUES (NULL, 'view', 10, '<common/>'), "
                     u"(1, 'view', 10, '<own/>')");
}

// The benchmark's database goes when the run ends.
void DropDatabase() {
  // Connects to another database, because PostgreSQL refuses to drop the one a session is
  // connected to.
  BenchClusterParams cluster;
  Database admin;
  if (admin.Connect(cluster.params, u"postgres")) {
    (void)RunBenchSql(admin,
                      std::u16string(u"DROP DATABASE IF EXISTS ") + kDatabase + u" WITH (FORCE)");  // best effort
  }
}

// On false the run is already marked as skipped, and the caller must return without entering its
// loop.
bool Connect(benchmark::State& state, Database& db) {
  BenchClusterParams cluster;
  if (db.Connect(cluster.params, kDatabase)) return true;
  state.SkipWithError("cannot connect through ODBC");
  return false;
}

// One call without result sets; its status.
int32_t CallStatus(Database& db, const RoutineDescriptor& routine, const std::vector<RoutineArgument>& arguments) {
  // The call writes the status through this pointer, so -1 stands for a call that did not start or
  // finish.
  int32_t status = -1;
  RoutineCall call(db, nullptr, routine);
  const bool started = call.Start(&status, arguments);
  // Result sets must be used up first: ODBC guarantees output parameters only once no more results
  // are left.
  while (started && call.NextSet()) {
  }
  // Finish stands first so that it also runs after a failed start.
  return call.Finish() && started ? status : -1;
}

void BM_LockUnlockPair(benchmark::State& state) {
  Database db;
  if (!Connect(state, db)) return;
  // The arguments hold pointers to these variables and their indicators, which must therefore
  // outlive every call. SQL_NTS marks the text as zero-terminated.
  int64_t user = 1;
  int64_t id = 7;
  char16_t text[] = u"bench lock";
  int32_t till = 60;
  SQLLEN user_indicator = 0;
  SQLLEN id_indicator = 0;
  SQLLEN text_indicator = SQL_NTS;
  SQLLEN till_indicator = 0;
  const RoutineArgument user_argument{&user, 0, 0, &user_indicator};
  const RoutineArgument id_argument{&id, 0, 0, &id_indicator};
  const RoutineArgument text_argument{text, sizeof(text), 200, &text_indicator};
  // Locking takes a fourth argument; unlocking uses the same first three, so it names the same
  // lock.
  const std::vector<RoutineArgument> lock{user_argument, id_argument, text_argument, {&till, 0, 0, &till_indicator}};
  const std::vector<RoutineArgument> unlock{user_argument, id_argument, text_argument};
  const auto start = Clock::now();
  for (auto _ : state) {
    // Both procedures must answer 1. The unlock is sent only after a successful lock, and each
    // complete round leaves the lock free for the next.
    if (CallStatus(db, LockRoutine(), lock) != 1 || CallStatus(db, UnlockRoutine(), unlock) != 1) {
      state.SkipWithError("lock or unlock failed");
      break;
    }
  }
  ReportRate(state, start, 2);
}

void BM_GetSetting(benchmark::State& state) {
  Database db;
  if (!Connect(state, db)) return;
  char16_t type[] = u"view";
  int64_t table = 10;
  int64_t user = 1;
  SQLLEN type_indicator = SQL_NTS;
  SQLLEN table_indicator = 0;
  SQLLEN user_indicator = 0;
  const std::vector<RoutineArgument> arguments{
      {type, sizeof(type), 30, &type_indicator}, {&table, 0, 0, &table_indicator}, {&user, 0, 0, &user_indicator}};
  // Sizes passed to GetData are in bytes: 64 here, ample for the 6 characters of the expected text
  // and its zero.
  char16_t xml[32];
  const auto start = Clock::now();
  for (auto _ : state) {
    RoutineCall call(db, nullptr, GetSettingRoutine());
    SQLLEN indicator = 0;
    // Each step needs the one before it. The text is compared only after GetData succeeded, so a
    // value left from an earlier round cannot pass. Getting <own/> and not <common/> shows that
    // the user's row won.
    const bool read = call.Start(nullptr, arguments) && call.NextSet() && db.Fetch(nullptr) &&
                      Succeeded(db.Api().GetData(db.StatementHandle(), 1, SQL_C_WCHAR, xml, sizeof(xml), &indicator)) &&
                      std::u16string_view(xml) == u"<own/>";
    // Finish comes first so that the call is ended even when reading failed.
    if (!call.Finish() || !read) {
      state.SkipWithError("prgetsetting failed");
      break;
    }
  }
  ReportRate(state, start, 1);
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!vantorel::FindBenchCluster()) return vantorel::ExitWithoutCluster("lock_setting_procedures_bench");
  // The environment must be ready before the first Connect, which Prepare makes.
  if (!vantorel::PrepareProcessOdbcEnvironment()) {
    std::fprintf(stderr, "lock_setting_procedures_bench: cannot prepare the ODBC environment\n");
    return 1;
  }
  if (!vantorel::Prepare()) {
    std::fprintf(stderr, "lock_setting_procedures_bench: cannot prepare the database and its procedures\n");
    vantorel::ReleaseProcessOdbcEnvironment();
    return 1;
  }
  // The count is fixed at 5 000 rounds, or 3 in a smoke run, instead of being chosen by the
  // library. Real time is used because the wait for the server costs this process no CPU time.
  benchmark::RegisterBenchmark("LockUnlockPair", vantorel::BM_LockUnlockPair)
      ->Iterations(vantorel::kCalls)
      ->UseRealTime();
  benchmark::RegisterBenchmark("GetSetting", vantorel::BM_GetSetting)->Iterations(vantorel::kCalls)->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Dropping the database needs a connection, so it comes before the ODBC environment is released.
  vantorel::DropDatabase();
  vantorel::ReleaseProcessOdbcEnvironment();
  return 0;
}

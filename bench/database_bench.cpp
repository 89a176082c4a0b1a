// Statement execution through Database on the private PostgreSQL cluster
// beside plain libpq loops over the same server, 10 000 statements each:
// "SELECT 1" (libpq's PQexec) and a one-row lookup by key (libpq's
// PQexecParams and PQexecPrepared), each through Database sent directly and
// through the statement cache, with and without a statement time-out armed.
// Every Database run reports its rate as a share of the libpq loop of its
// kind run just before it; the whole sequence runs in several rounds, so
// that a drift of the machine shows as a spread rather than as a ratio.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "bench_cluster.h"
#include "database/database.h"
#include "database/odbc/odbc_result.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

constexpr int kStatements = 10000;
constexpr int kRounds = 3;
constexpr int32_t kRows = 1000;
constexpr uint32_t kTimeoutSeconds = 30;
constexpr char kLookupNarrow[] = "SELECT name FROM database_bench_items WHERE id = $1";
constexpr char16_t kLookup[] = u"SELECT name FROM database_bench_items WHERE id = ?";

using Clock = std::chrono::steady_clock;

// Statements per second of the libpq loops run last.
double libpq_exec_rate = 0;
double libpq_params_rate = 0;
double libpq_prepared_rate = 0;

// Reports the rate of a loop that ran from `start` until now; a libpq loop
// keeps it in `keep`, a Database loop reports its share of `compare_to` (and
// a lookup also of the prepared libpq loop).
void ReportRate(benchmark::State& state, Clock::time_point start, double* keep, double compare_to,
                bool lookup = false) {
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double rate = seconds > 0 ? static_cast<double>(state.iterations()) / seconds : 0;
  state.counters["statements/s"] = rate;
  if (keep) *keep = rate;
  if (!keep && compare_to > 0) state.counters["ratio_to_libpq"] = rate / compare_to;
  if (!keep && lookup && libpq_prepared_rate > 0) state.counters["ratio_to_prepared"] = rate / libpq_prepared_rate;
}

// The table the lookups read, made once per process.
bool MakeTable() {
  BenchClusterParams cluster;
  Database db;
  if (!db.Connect(cluster.params, u"postgres")) return false;
  auto run = [&db](const char16_t* sql) { return db.ExecDirect(nullptr, sql) && db.ResetStatement(nullptr, false); };
  return run(u"DROP TABLE IF EXISTS database_bench_items") &&
         run(u"CREATE TABLE database_bench_items (id integer PRIMARY KEY, name text NOT NULL)") &&
         run(u"INSERT INTO database_bench_items SELECT g, 'item ' || g FROM generate_series(1, 1000) g");
}

int32_t KeyOf(int64_t iteration) { return static_cast<int32_t>(iteration % kRows) + 1; }

PGconn* LibpqConnect(benchmark::State& state) {
  PGconn* connection = PQconnectdb(LibpqConnInfo(*FindBenchCluster()).c_str());
  if (PQstatus(connection) != CONNECTION_OK) {
    state.SkipWithError(PQerrorMessage(connection));
    PQfinish(connection);
    return nullptr;
  }
  return connection;
}

void BM_LibpqSelectOne(benchmark::State& state) {
  PGconn* connection = LibpqConnect(state);
  if (!connection) return;
  const auto start = Clock::now();
  for (auto _ : state) {
    PGresult* result = PQexec(connection, "SELECT 1");
    if (PQresultStatus(result) != PGRES_TUPLES_OK) state.SkipWithError("SELECT 1 failed");
    benchmark::DoNotOptimize(PQgetvalue(result, 0, 0));
    PQclear(result);
  }
  ReportRate(state, start, &libpq_exec_rate, 0);
  PQfinish(connection);
}

// One lookup by libpq: with its text each time, or prepared once.
void LibpqLookup(benchmark::State& state, bool prepared) {
  PGconn* connection = LibpqConnect(state);
  if (!connection) return;
  if (prepared) {
    PGresult* result = PQprepare(connection, "lookup", kLookupNarrow, 1, nullptr);
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    if (!ok) {
      state.SkipWithError("PQprepare failed");
      PQfinish(connection);
      return;
    }
  }
  int64_t iteration = 0;
  char key[16];
  const char* values[1] = {key};
  const auto start = Clock::now();
  for (auto _ : state) {
    std::snprintf(key, sizeof(key), "%d", KeyOf(iteration++));
    PGresult* result = prepared ? PQexecPrepared(connection, "lookup", 1, values, nullptr, nullptr, 0)
                                : PQexecParams(connection, kLookupNarrow, 1, nullptr, values, nullptr, nullptr, 0);
    const bool found = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1;
    if (found) benchmark::DoNotOptimize(PQgetvalue(result, 0, 0));
    PQclear(result);
    if (!found) {
      state.SkipWithError("lookup failed");
      break;
    }
  }
  ReportRate(state, start, prepared ? &libpq_prepared_rate : &libpq_params_rate, 0);
  PQfinish(connection);
}

void BM_LibpqLookup(benchmark::State& state) { LibpqLookup(state, false); }
void BM_LibpqLookupPrepared(benchmark::State& state) { LibpqLookup(state, true); }

// A connection for the Database loops, with the time-out asked for.
bool ConnectForBench(benchmark::State& state, Database& db, BenchClusterParams& cluster, uint32_t timeout_seconds) {
  if (!db.Connect(cluster.params, u"postgres") || !db.SetTimeout(nullptr, timeout_seconds)) {
    state.SkipWithError("cannot connect through ODBC");
    return false;
  }
  return true;
}

// "SELECT 1" sent directly, as callers that call the driver themselves do.
void DatabaseSelectOne(benchmark::State& state, uint32_t timeout_seconds) {
  BenchClusterParams cluster;
  Database db;
  if (!ConnectForBench(state, db, cluster, timeout_seconds)) return;
  static char16_t select[] = u"SELECT 1";
  const OdbcApi& api = db.Api();
  SQLINTEGER value = 0;
  SQLLEN indicator = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    SQLHSTMT statement = db.StatementHandle();
    if (!db.CheckResult(nullptr, api.ExecDirectW(statement, reinterpret_cast<SQLWCHAR*>(select), SQL_NTS), select,
                        nullptr, false, false) ||
        !Succeeded(api.BindCol(statement, 1, SQL_C_SLONG, &value, 0, &indicator)) ||
        !db.CheckResult(nullptr, api.Fetch(statement), u"Fetch", nullptr, true, false) || !db.CloseCursor(nullptr)) {
      state.SkipWithError("SELECT 1 failed");
      break;
    }
    benchmark::DoNotOptimize(value);
  }
  ReportRate(state, start, nullptr, libpq_exec_rate);
}

void DatabaseSelectOneCached(benchmark::State& state, uint32_t timeout_seconds) {
  BenchClusterParams cluster;
  Database db;
  if (!ConnectForBench(state, db, cluster, timeout_seconds)) return;
  SQLINTEGER value = 0;
  SQLLEN indicator = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    if (!db.ExecuteCached(nullptr, u"SELECT 1", {}) || !db.BindCol(nullptr, 1, SQL_C_SLONG, &value, 0, &indicator) ||
        !db.Fetch(nullptr)) {
      state.SkipWithError("SELECT 1 failed");
      break;
    }
    benchmark::DoNotOptimize(value);
  }
  ReportRate(state, start, nullptr, libpq_exec_rate);
}

// Reads the one row of the current result: its name column.
bool ReadName(Database& db, char16_t* name, size_t units) {
  SQLLEN indicator = 0;
  if (!db.Fetch(nullptr)) return false;
  return Succeeded(db.Api().GetData(db.StatementHandle(), 1, SQL_C_WCHAR, name,
                                    static_cast<SQLLEN>(units * sizeof(char16_t)), &indicator)) &&
         indicator != SQL_NULL_DATA;
}

void DatabaseLookup(benchmark::State& state, bool cached, uint32_t timeout_seconds) {
  BenchClusterParams cluster;
  Database db;
  if (!ConnectForBench(state, db, cluster, timeout_seconds)) return;
  int32_t key = 0;
  SQLLEN key_indicator = 0;
  const StatementParameter key_parameter{.c_type = SQL_C_SLONG,
                                         .sql_type = SQL_INTEGER,
                                         .buffer = &key,
                                         .direction = SQL_PARAM_INPUT,
                                         .indicator = &key_indicator};
  char16_t name[32];
  int64_t iteration = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    key = KeyOf(iteration++);
    const bool ran = cached ? db.ExecuteCached(nullptr, kLookup, {&key_parameter, 1})
                            : db.ResetStatement(nullptr, false) &&
                                  db.BindParam(nullptr, 1, SQL_C_SLONG, SQL_INTEGER, &key, 0, 0, 0, SQL_PARAM_INPUT,
                                               &key_indicator) &&
                                  db.ExecDirect(nullptr, kLookup);
    if (!ran || !ReadName(db, name, std::size(name))) {
      state.SkipWithError("lookup failed");
      break;
    }
    benchmark::DoNotOptimize(name);
  }
  ReportRate(state, start, nullptr, libpq_params_rate, true);
}

void BM_DatabaseSelectOne(benchmark::State& state) { DatabaseSelectOne(state, 0); }
void BM_DatabaseSelectOneWithTimeout(benchmark::State& state) { DatabaseSelectOne(state, kTimeoutSeconds); }
void BM_DatabaseSelectOneCached(benchmark::State& state) { DatabaseSelectOneCached(state, 0); }
void BM_DatabaseSelectOneCachedWithTimeout(benchmark::State& state) { DatabaseSelectOneCached(state, kTimeoutSeconds); }
void BM_DatabaseLookup(benchmark::State& state) { DatabaseLookup(state, false, 0); }
void BM_DatabaseLookupCached(benchmark::State& state) { DatabaseLookup(state, true, 0); }
void BM_DatabaseLookupCachedWithTimeout(benchmark::State& state) { DatabaseLookup(state, true, kTimeoutSeconds); }

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!vantorel::FindBenchCluster()) {
    return vantorel::ExitWithoutCluster("database_bench");
  }
  if (!vantorel::PrepareProcessOdbcEnvironment()) {
    std::fprintf(stderr, "database_bench: cannot prepare the ODBC environment\n");
    return 1;
  }
  if (!vantorel::MakeTable()) {
    std::fprintf(stderr, "database_bench: cannot make the lookup table\n");
    return 1;
  }
  const struct {
    const char* name;
    void (*function)(benchmark::State&);
  } kRuns[] = {
      {"LibpqSelectOne", vantorel::BM_LibpqSelectOne},
      {"DatabaseSelectOne", vantorel::BM_DatabaseSelectOne},
      {"DatabaseSelectOneCached", vantorel::BM_DatabaseSelectOneCached},
      {"DatabaseSelectOneWithTimeout", vantorel::BM_DatabaseSelectOneWithTimeout},
      {"DatabaseSelectOneCachedWithTimeout", vantorel::BM_DatabaseSelectOneCachedWithTimeout},
      {"LibpqLookupPrepared", vantorel::BM_LibpqLookupPrepared},
      {"LibpqLookup", vantorel::BM_LibpqLookup},
      {"DatabaseLookup", vantorel::BM_DatabaseLookup},
      {"DatabaseLookupCached", vantorel::BM_DatabaseLookupCached},
      {"DatabaseLookupCachedWithTimeout", vantorel::BM_DatabaseLookupCachedWithTimeout},
  };
  for (int round = 1; round <= vantorel::kRounds; ++round) {
    for (const auto& run : kRuns) {
      benchmark::RegisterBenchmark((std::string(run.name) + "/round:" + std::to_string(round)).c_str(), run.function)
          ->Iterations(vantorel::kStatements)
          ->UseRealTime();
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vantorel::ReleaseProcessOdbcEnvironment();
  return 0;
}

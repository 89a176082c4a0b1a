// Statement execution through Database on the private PostgreSQL cluster,
// with and without a statement time-out armed, beside a plain libpq loop over
// the same server. Each runs 10 000 "SELECT 1"; the Database runs also report
// their rate as a share of libpq's.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_cluster.h"
#include "database/database.h"
#include "database/odbc/odbc_result.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

constexpr int kStatements = 10000;

using Clock = std::chrono::steady_clock;

// Statements per second of the libpq loop, once it has run.
double libpq_rate = 0;

// Reports the rate of a loop that ran from `start` until now, and its share
// of libpq's rate.
void ReportRate(benchmark::State& state, Clock::time_point start, bool is_libpq) {
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double rate = seconds > 0 ? static_cast<double>(state.iterations()) / seconds : 0;
  state.counters["statements/s"] = rate;
  if (is_libpq) {
    libpq_rate = rate;
  } else if (libpq_rate > 0) {
    state.counters["ratio_to_libpq"] = rate / libpq_rate;
  }
}

void BM_LibpqSelectOne(benchmark::State& state) {
  const BenchCluster& c = *FindBenchCluster();
  PGconn* connection = PQconnectdb(LibpqConnInfo(c).c_str());
  if (PQstatus(connection) != CONNECTION_OK) {
    state.SkipWithError(PQerrorMessage(connection));
    PQfinish(connection);
    return;
  }
  const auto start = Clock::now();
  for (auto _ : state) {
    PGresult* result = PQexec(connection, "SELECT 1");
    if (PQresultStatus(result) != PGRES_TUPLES_OK) state.SkipWithError("SELECT 1 failed");
    benchmark::DoNotOptimize(PQgetvalue(result, 0, 0));
    PQclear(result);
  }
  ReportRate(state, start, true);
  PQfinish(connection);
}

void DatabaseSelectOne(benchmark::State& state, uint32_t timeout_seconds) {
  BenchClusterParams cluster;
  Database db(cluster.params, u"postgres");
  if (!db.IsConnected() || !db.SetTimeout(nullptr, timeout_seconds)) {
    state.SkipWithError("cannot connect through ODBC");
    return;
  }
  static char16_t kSelect[] = u"SELECT 1";
  const OdbcApi& api = db.Api();
  SQLINTEGER value = 0;
  SQLLEN indicator = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    SQLHSTMT statement = db.StatementHandle();
    if (!db.CheckResult(nullptr, api.ExecDirectW(statement, reinterpret_cast<SQLWCHAR*>(kSelect), SQL_NTS), kSelect,
                        nullptr, false, false) ||
        !Succeeded(api.BindCol(statement, 1, SQL_C_SLONG, &value, 0, &indicator)) ||
        !db.CheckResult(nullptr, api.Fetch(statement), u"Fetch", nullptr, true, false) || !db.CloseCursor(nullptr)) {
      state.SkipWithError("SELECT 1 failed");
      break;
    }
    benchmark::DoNotOptimize(value);
  }
  ReportRate(state, start, false);
}

void BM_DatabaseSelectOne(benchmark::State& state) { DatabaseSelectOne(state, 0); }
void BM_DatabaseSelectOneWithTimeout(benchmark::State& state) { DatabaseSelectOne(state, 30); }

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
  benchmark::RegisterBenchmark("LibpqSelectOne", vantorel::BM_LibpqSelectOne)
      ->Iterations(vantorel::kStatements)
      ->UseRealTime();
  benchmark::RegisterBenchmark("DatabaseSelectOne", vantorel::BM_DatabaseSelectOne)
      ->Iterations(vantorel::kStatements)
      ->UseRealTime();
  benchmark::RegisterBenchmark("DatabaseSelectOneWithTimeout", vantorel::BM_DatabaseSelectOneWithTimeout)
      ->Iterations(vantorel::kStatements)
      ->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vantorel::ReleaseProcessOdbcEnvironment();
  return 0;
}

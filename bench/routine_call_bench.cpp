// A one-row lookup on the private PostgreSQL cluster, 10 000 times each way:
// as the same SELECT in a plain libpq loop, sent directly through Database,
// through RoutineCall on a procedure with a status and one result set (the
// CALL and the FETCH of its cursor in one batch, committed with it), and
// through RoutineCall on a set-returning function (one SELECT). Each reports
// lookups per second; the ODBC runs also their share of libpq's rate, the
// routine runs their share of the direct SELECT's.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_cluster.h"
#include "database/database.h"
#include "database/odbc/odbc_result.h"
#include "database/routines/routine_call.h"
#include "database/routines/routine_installer.h"
#include "foundation/text/utf.h"
#include "smoke.h"

namespace vantorel {
namespace {

// A smoke run makes a few lookups each way.
const int kLookups = bench_support::Sized(10000, 3);
// Prepare inserts ids 1 to 1000 through a literal in its SQL text, so this number and that literal
// have to change together. With a larger kRows, KeyOf would produce ids that have no row and the
// runs would stop with "lookup failed".
constexpr int32_t kRows = 1000;
constexpr char kSelectNarrow[] = "SELECT name FROM routine_bench_items WHERE id = $1";
constexpr char16_t kSelect[] = u"SELECT name FROM routine_bench_items WHERE id = ?";

// Prepare installs the routine from this same descriptor that the benchmark later calls it with,
// and the installed body refers to the parameter by the name given here, item_id. Renaming the
// parameter means changing the body text too.
const RoutineDescriptor& LookupRoutine() {
  static const RoutineDescriptor routine{u"prbenchlookup",
                                         true,
                                         {{u"item_id", RoutineType::kInt, ParamDirection::kInput}},
                                         {{{{u"name", RoutineType::kText}}}}};
  return routine;
}

const RoutineDescriptor& LookupFunction() {
  // The lambda lets set_returning be set on a local copy before the descriptor becomes const.
  static const RoutineDescriptor routine = [] {
    RoutineDescriptor function{u"fnbenchlookup",
                               false,
                               {{u"item_id", RoutineType::kInt, ParamDirection::kInput}},
                               {{{{u"name", RoutineType::kText}}}}};
    function.set_returning = true;
    return function;
  }();
  return routine;
}

using Clock = std::chrono::steady_clock;

// Lookups per second of the libpq loop and of the direct SELECT, once run.
double libpq_rate = 0;
// Both rates stay 0 until their benchmark has run. ReportRate then leaves the ratio out instead of
// dividing by zero, for example when a filter selects only the routine runs.
double select_rate = 0;

// `keep` receives the rate for later runs to compare with, and is null for the routine runs. With
// 10 000 iterations in 2 s the rate is 5000; against a libpq rate of 8000, ratio_to_libpq becomes
// 0.625.
void ReportRate(benchmark::State& state, Clock::time_point start, double* keep, double compare_to,
                const char* compare_name) {
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double rate = seconds > 0 ? static_cast<double>(state.iterations()) / seconds : 0;
  state.counters["lookups/s"] = rate;
  if (keep) *keep = rate;
  // The libpq run is recognised by its `keep` pointer, because libpq_rate already holds its own
  // result here and would give a pointless ratio of 1.
  if (libpq_rate > 0 && keep != &libpq_rate) state.counters["ratio_to_libpq"] = rate / libpq_rate;
  if (compare_name && compare_to > 0) state.counters[compare_name] = rate / compare_to;
}

// The table and the routine the lookups read, made once per process.
bool Prepare() {
  BenchClusterParams cluster;
  Database db;
  if (!db.Connect(cluster.params, u"postgres")) return false;
  auto run = [&db](const char16_t* sql) { return db.ExecDirect(nullptr, sql) && db.ResetStatement(nullptr, false); };
  // The chain stops at the first failure. The drop comes first because a table left by an earlier
  // run would make CREATE TABLE fail, and the routines come last because their bodies read the
  // table.
  return run(u"DROP TABLE IF EXISTS routine_bench_items") &&
         run(u"CREATE TABLE routine_bench_items (id integer PRIMARY KEY, name text NOT NULL)") &&
         run(u"INSERT INTO routine_bench_items SELECT g, 'item ' || g FROM generate_series(1, 1000) g") &&
         InstallRoutine(db, nullptr, LookupRoutine(), u"",
                        u"  OPEN set_1 FOR SELECT name FROM routine_bench_items WHERE id = item_id;", cluster.user) &&
         InstallRoutine(db, nullptr, LookupFunction(), u"",
                        u"  RETURN QUERY SELECT i.name FROM routine_bench_items i WHERE i.id = item_id;", cluster.user);
}

// Iterations 0, 999 and 1000 give the keys 1, 1000 and 1, so each way of looking up walks through
// the same keys in the same order.
int32_t KeyOf(int64_t iteration) { return static_cast<int32_t>(iteration % kRows) + 1; }

void BM_LibpqSelect(benchmark::State& state) {
  // main leaves before registering any benchmark when there is no cluster, so the pointer is not
  // null here.
  const BenchCluster& c = *FindBenchCluster();
  PGconn* connection = PQconnectdb(LibpqConnInfo(c).c_str());
  if (PQstatus(connection) != CONNECTION_OK) {
    // The message belongs to the connection, so it has to be passed on before PQfinish, which
    // libpq requires even after a failed connect.
    state.SkipWithError(PQerrorMessage(connection));
    PQfinish(connection);
    return;
  }
  int64_t iteration = 0;
  char key[16];
  // The array points at `key`, so rewriting that buffer in the loop is enough to change the
  // parameter.
  const char* values[1] = {key};
  const auto start = Clock::now();
  for (auto _ : state) {
    std::snprintf(key, sizeof(key), "%d", KeyOf(iteration++));
    PGresult* result = PQexecParams(connection, kSelectNarrow, 1, nullptr, values, nullptr, nullptr, 0);
    // The outcome is kept in `found` so that PQclear can run on both paths before the loop is
    // left.
    const bool found = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1;
    if (found) benchmark::DoNotOptimize(PQgetvalue(result, 0, 0));
    PQclear(result);
    if (!found) {
      state.SkipWithError("lookup failed");
      break;
    }
  }
  ReportRate(state, start, &libpq_rate, 0, nullptr);
  PQfinish(connection);
}

// Reads the one row of the current result: its name column.
bool ReadName(Database& db, char16_t* name, size_t units) {
  // GetData takes the buffer size in bytes, so 32 units are passed as 64. No row, a failed read
  // and a NULL name all answer false.
  SQLLEN indicator = 0;
  if (!db.Fetch(nullptr)) return false;
  return Succeeded(db.Api().GetData(db.StatementHandle(), 1, SQL_C_WCHAR, name,
                                    static_cast<SQLLEN>(units * sizeof(char16_t)), &indicator)) &&
         indicator != SQL_NULL_DATA;
}

void BM_DatabaseSelect(benchmark::State& state) {
  BenchClusterParams cluster;
  Database db;
  if (!db.Connect(cluster.params, u"postgres")) {
    state.SkipWithError("cannot connect through ODBC");
    return;
  }
  // The binding holds the addresses of these two variables and the driver reads them at execution,
  // so they must outlive the loop body. An indicator of 0 means the key is not NULL.
  int32_t key = 0;
  SQLLEN key_indicator = 0;
  char16_t name[32];
  int64_t iteration = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    key = KeyOf(iteration++);
    // ReadName fetches a single row and leaves the result open, so the statement is reset before
    // it is used again. Binding anew each time is part of the measured cost.
    if (!db.ResetStatement(nullptr, false) ||
        !db.BindParam(nullptr, 1, SQL_C_SLONG, SQL_INTEGER, &key, 0, 0, 0, SQL_PARAM_INPUT, &key_indicator) ||
        !db.ExecDirect(nullptr, kSelect) || !ReadName(db, name, std::size(name))) {
      state.SkipWithError("lookup failed");
      break;
    }
    benchmark::DoNotOptimize(name);
  }
  ReportRate(state, start, &select_rate, 0, nullptr);
}

// The lookups through `routine`, reported against the direct SELECT.
void RunRoutineLookups(benchmark::State& state, const RoutineDescriptor& routine) {
  BenchClusterParams cluster;
  Database db;
  if (!db.Connect(cluster.params, u"postgres")) {
    state.SkipWithError("cannot connect through ODBC");
    return;
  }
  int32_t key = 0;
  SQLLEN key_indicator = 0;
  int32_t status = 0;
  char16_t name[32];
  int64_t iteration = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    key = KeyOf(iteration++);
    RoutineCall call(db, nullptr, routine);
    // The function has no status, so Start gets null for it. NextSet has to come before ReadName,
    // which reads from the current set.
    const bool read = call.Start(routine.has_status ? &status : nullptr, {{&key, 0, 0, &key_indicator}}) &&
                      call.NextSet() && ReadName(db, name, std::size(name));
    // Finish stands first so that it also runs when the read failed; with the operands swapped,
    // the short circuit would skip it.
    if (!call.Finish() || !read) {
      state.SkipWithError("routine call failed");
      break;
    }
    benchmark::DoNotOptimize(name);
  }
  ReportRate(state, start, nullptr, select_rate, "ratio_to_select");
}

void BM_RoutineCall(benchmark::State& state) { RunRoutineLookups(state, LookupRoutine()); }
void BM_SetReturningCall(benchmark::State& state) { RunRoutineLookups(state, LookupFunction()); }

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!vantorel::FindBenchCluster()) {
    return vantorel::ExitWithoutCluster("routine_call_bench");
  }
  // Prepare and the benchmarks connect through ODBC, so this comes before them. Each return after
  // this point releases the environment again.
  if (!vantorel::PrepareProcessOdbcEnvironment()) {
    std::fprintf(stderr, "routine_call_bench: cannot prepare the ODBC environment\n");
    return 1;
  }
  if (!vantorel::Prepare()) {
    std::fprintf(stderr, "routine_call_bench: cannot prepare the lookup table and routine\n");
    vantorel::ReleaseProcessOdbcEnvironment();
    return 1;
  }
  // Benchmarks run in the order of registration, and the ratios depend on it: libpq first, then
  // the direct SELECT, then the routines. The fixed iteration count replaces the library's trial
  // runs, so each rate comes from one full run.
  benchmark::RegisterBenchmark("LibpqSelect", vantorel::BM_LibpqSelect)->Iterations(vantorel::kLookups)->UseRealTime();
  benchmark::RegisterBenchmark("DatabaseSelect", vantorel::BM_DatabaseSelect)
      ->Iterations(vantorel::kLookups)
      ->UseRealTime();
  benchmark::RegisterBenchmark("RoutineCall", vantorel::BM_RoutineCall)->Iterations(vantorel::kLookups)->UseRealTime();
  benchmark::RegisterBenchmark("SetReturningCall", vantorel::BM_SetReturningCall)
      ->Iterations(vantorel::kLookups)
      ->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vantorel::ReleaseProcessOdbcEnvironment();
  return 0;
}

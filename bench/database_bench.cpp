// Statement execution through Database on the private PostgreSQL cluster
// beside plain libpq over the same server, 10 000 statements each way:
// "SELECT 1" (against libpq's PQexec) and a one-row lookup by key (against
// PQexecParams, and once against PQexecPrepared), each through Database sent
// directly and through the statement cache, with and without a statement
// time-out armed. Each pair runs both sides in alternating batches of 50
// statements on two connections, so that a machine whose speed drifts (other
// work, frequency) slows both alike, and reports both rates and the
// Database's share of libpq's. The whole sequence runs in several rounds.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_cluster.h"
#include "database/database.h"
#include "database/odbc/odbc_result.h"
#include "foundation/text/utf.h"
#include "smoke.h"

namespace vantorel {
namespace {

constexpr int kStatements = 10000;
constexpr int kRounds = 3;
// Statements each side runs before the other takes its turn.
constexpr int kBatch = 50;
// Overrides kStatements and kRounds, for instance to count instructions per
// statement under a profiler from the difference of two counts.
constexpr char kStatementsVariable[] = "VANTOREL_DATABASE_BENCH_STATEMENTS";
constexpr char kRoundsVariable[] = "VANTOREL_DATABASE_BENCH_ROUNDS";
constexpr int32_t kRows = 1000;
constexpr uint32_t kTimeoutSeconds = 30;
constexpr char kLookupNarrow[] = "SELECT name FROM database_bench_items WHERE id = $1";
constexpr char16_t kLookup[] = u"SELECT name FROM database_bench_items WHERE id = ?";

using Clock = std::chrono::steady_clock;

// The time each side of a pair spent on its statements.
struct PairTimes {
  Clock::duration libpq{};
  Clock::duration database{};
};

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

int PositiveFromEnvironment(const char* name, int fallback) {
  const char* text = std::getenv(name);
  const int value = text ? std::atoi(text) : 0;
  return value > 0 ? value : fallback;
}

int32_t KeyOf(int64_t statement) { return static_cast<int32_t>(statement % kRows) + 1; }

// The libpq side of a pair: "SELECT 1" by PQexec, or the lookup by
// PQexecParams or by PQexecPrepared.
class LibpqSide {
 public:
  enum class Kind { kSelectOne, kLookup, kLookupPrepared };

  explicit LibpqSide(Kind kind) : kind_(kind) {}
  ~LibpqSide() { PQfinish(connection_); }
  LibpqSide(const LibpqSide&) = delete;
  LibpqSide& operator=(const LibpqSide&) = delete;

  bool Open() {
    connection_ = PQconnectdb(LibpqConnInfo(*FindBenchCluster()).c_str());
    if (PQstatus(connection_) != CONNECTION_OK) return false;
    if (kind_ != Kind::kLookupPrepared) return true;
    PGresult* result = PQprepare(connection_, "lookup", kLookupNarrow, 1, nullptr);
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    return ok;
  }

  bool Step(int64_t statement) {
    PGresult* result = nullptr;
    if (kind_ == Kind::kSelectOne) {
      result = PQexec(connection_, "SELECT 1");
    } else {
      std::snprintf(key_, sizeof(key_), "%d", KeyOf(statement));
      const char* values[1] = {key_};
      result = kind_ == Kind::kLookup
                   ? PQexecParams(connection_, kLookupNarrow, 1, nullptr, values, nullptr, nullptr, 0)
                   : PQexecPrepared(connection_, "lookup", 1, values, nullptr, nullptr, 0);
    }
    const bool found = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1;
    if (found) benchmark::DoNotOptimize(PQgetvalue(result, 0, 0));
    PQclear(result);
    return found;
  }

 private:
  Kind kind_;
  PGconn* connection_ = nullptr;
  char key_[16] = {};
};

// The Database side of a pair: "SELECT 1" or the lookup, sent directly (as
// callers that call the driver themselves do) or through the statement
// cache, with or without a time-out.
class DatabaseSide {
 public:
  enum class Kind { kSelectOne, kSelectOneCached, kLookup, kLookupCached };

  DatabaseSide(Kind kind, uint32_t timeout_seconds) : kind_(kind), timeout_seconds_(timeout_seconds) {}

  bool Open() { return db_.Connect(cluster_.params, u"postgres") && db_.SetTimeout(nullptr, timeout_seconds_); }

  bool Step(int64_t statement) {
    switch (kind_) {
      case Kind::kSelectOne: {
        static char16_t select[] = u"SELECT 1";
        const OdbcApi& api = db_.Api();
        const SQLHSTMT handle = db_.StatementHandle();
        return db_.CheckResult(nullptr, api.ExecDirectW(handle, reinterpret_cast<SQLWCHAR*>(select), SQL_NTS), select,
                               nullptr, false, false) &&
               Succeeded(api.BindCol(handle, 1, SQL_C_SLONG, &value_, 0, &indicator_)) &&
               db_.CheckResult(nullptr, api.Fetch(handle), u"Fetch", nullptr, true, false) && db_.CloseCursor(nullptr);
      }
      case Kind::kSelectOneCached:
        return db_.ExecuteCached(nullptr, u"SELECT 1", {}) &&
               db_.BindCol(nullptr, 1, SQL_C_SLONG, &value_, 0, &indicator_) && db_.Fetch(nullptr);
      case Kind::kLookup:
        key_ = KeyOf(statement);
        return db_.ResetStatement(nullptr, false) &&
               db_.BindParam(nullptr, 1, SQL_C_SLONG, SQL_INTEGER, &key_, 0, 0, 0, SQL_PARAM_INPUT, &key_indicator_) &&
               db_.ExecDirect(nullptr, kLookup) && ReadName();
      case Kind::kLookupCached: {
        key_ = KeyOf(statement);
        const StatementParameter key{.c_type = SQL_C_SLONG,
                                     .sql_type = SQL_INTEGER,
                                     .buffer = &key_,
                                     .direction = SQL_PARAM_INPUT,
                                     .indicator = &key_indicator_};
        return db_.ExecuteCached(nullptr, kLookup, {&key, 1}) && ReadName();
      }
    }
    return false;
  }

 private:
  // Reads the one row of the current result: its name column.
  bool ReadName() {
    SQLLEN indicator = 0;
    if (!db_.Fetch(nullptr)) return false;
    const bool read =
        Succeeded(db_.Api().GetData(db_.StatementHandle(), 1, SQL_C_WCHAR, name_, sizeof name_, &indicator)) &&
        indicator != SQL_NULL_DATA;
    benchmark::DoNotOptimize(name_);
    return read;
  }

  Kind kind_;
  uint32_t timeout_seconds_;
  BenchClusterParams cluster_;
  Database db_;
  SQLINTEGER value_ = 0;
  SQLLEN indicator_ = 0;
  int32_t key_ = 0;
  SQLLEN key_indicator_ = 0;
  char16_t name_[32] = {};
};

// Runs both sides in alternating batches of kBatch statements, the side that
// goes first changing from batch to batch, and reports each side's rate and
// the Database's share of libpq's.
void RunPair(benchmark::State& state, LibpqSide::Kind libpq_kind, DatabaseSide::Kind database_kind,
             uint32_t timeout_seconds) {
  LibpqSide libpq(libpq_kind);
  DatabaseSide database(database_kind, timeout_seconds);
  if (!libpq.Open() || !database.Open()) {
    state.SkipWithError("cannot connect");
    return;
  }
  PairTimes times;
  int64_t statement = 0;
  bool libpq_first = true;
  auto batch = [&](auto& side, Clock::duration& total) {
    const auto start = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      if (!side.Step(statement + i)) return false;
    }
    total += Clock::now() - start;
    return true;
  };
  for (auto _ : state) {
    const bool ran = libpq_first ? batch(libpq, times.libpq) && batch(database, times.database)
                                 : batch(database, times.database) && batch(libpq, times.libpq);
    if (!ran) {
      state.SkipWithError("statement failed");
      break;
    }
    statement += kBatch;
    libpq_first = !libpq_first;
  }
  const double statements = static_cast<double>(statement);
  const double libpq_seconds = std::chrono::duration<double>(times.libpq).count();
  const double database_seconds = std::chrono::duration<double>(times.database).count();
  if (libpq_seconds <= 0 || database_seconds <= 0) return;
  state.counters["libpq/s"] = statements / libpq_seconds;
  state.counters["database/s"] = statements / database_seconds;
  state.counters["ratio_to_libpq"] = libpq_seconds / database_seconds;
}

using LibpqKind = LibpqSide::Kind;
using DatabaseKind = DatabaseSide::Kind;

void BM_SelectOne(benchmark::State& state) { RunPair(state, LibpqKind::kSelectOne, DatabaseKind::kSelectOne, 0); }
void BM_SelectOneCached(benchmark::State& state) {
  RunPair(state, LibpqKind::kSelectOne, DatabaseKind::kSelectOneCached, 0);
}
void BM_SelectOneWithTimeout(benchmark::State& state) {
  RunPair(state, LibpqKind::kSelectOne, DatabaseKind::kSelectOne, kTimeoutSeconds);
}
void BM_SelectOneCachedWithTimeout(benchmark::State& state) {
  RunPair(state, LibpqKind::kSelectOne, DatabaseKind::kSelectOneCached, kTimeoutSeconds);
}
void BM_Lookup(benchmark::State& state) { RunPair(state, LibpqKind::kLookup, DatabaseKind::kLookup, 0); }
void BM_LookupCached(benchmark::State& state) { RunPair(state, LibpqKind::kLookup, DatabaseKind::kLookupCached, 0); }
void BM_LookupCachedWithTimeout(benchmark::State& state) {
  RunPair(state, LibpqKind::kLookup, DatabaseKind::kLookupCached, kTimeoutSeconds);
}
void BM_LookupCachedAgainstPrepared(benchmark::State& state) {
  RunPair(state, LibpqKind::kLookupPrepared, DatabaseKind::kLookupCached, 0);
}

// A connection opened and closed, on one thread or on eight at once: the
// driver's connects run one at a time, so eight threads show what that
// costs a request that opens its own connection.
void BM_ConnectAndDisconnect(benchmark::State& state) {
  BenchClusterParams cluster;
  for (auto _ : state) {
    Database db;
    if (!db.Connect(cluster.params, u"postgres")) {
      state.SkipWithError("cannot connect");
      break;
    }
  }
  state.counters["connects/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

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
      {"SelectOne", vantorel::BM_SelectOne},
      {"SelectOneCached", vantorel::BM_SelectOneCached},
      {"SelectOneWithTimeout", vantorel::BM_SelectOneWithTimeout},
      {"SelectOneCachedWithTimeout", vantorel::BM_SelectOneCachedWithTimeout},
      {"Lookup", vantorel::BM_Lookup},
      {"LookupCached", vantorel::BM_LookupCached},
      {"LookupCachedWithTimeout", vantorel::BM_LookupCachedWithTimeout},
      {"LookupCachedAgainstPrepared", vantorel::BM_LookupCachedAgainstPrepared},
  };
  // A smoke run: one batch each way, one round.
  const int statements = vantorel::PositiveFromEnvironment(
      vantorel::kStatementsVariable, bench_support::Sized(vantorel::kStatements, vantorel::kBatch));
  const int rounds =
      vantorel::PositiveFromEnvironment(vantorel::kRoundsVariable, bench_support::Sized(vantorel::kRounds, 1));
  for (int round = 1; round <= rounds; ++round) {
    for (const auto& run : kRuns) {
      benchmark::RegisterBenchmark((std::string(run.name) + "/round:" + std::to_string(round)).c_str(), run.function)
          ->Iterations(std::max(1, statements / vantorel::kBatch))
          ->UseRealTime();
    }
  }
  benchmark::RegisterBenchmark("ConnectAndDisconnect", vantorel::BM_ConnectAndDisconnect)
      ->Iterations(bench_support::Sized(40, 1))
      ->Threads(1)
      ->Threads(8)
      ->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vantorel::ReleaseProcessOdbcEnvironment();
  return 0;
}

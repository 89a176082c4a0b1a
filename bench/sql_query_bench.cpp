// sql-query's result on the private PostgreSQL cluster: a miss runs a
// 100-row SELECT on the slot's reused role connection in its read-only
// transaction and writes the rows as XML into a new cache entry; the same
// SELECT through libpq's PQexec on an open connection of the same login,
// every value read; and a hit, answered from the cache by reference. Each
// benchmark is one run of scripts/lib/bench_ratios.py's interleaved pairs.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <cstdio>
#include <memory>
#include <string>

#include "actions/sql_query/sql_query_writer.h"
#include "actions/transform_services.h"
#include "bench_cluster.h"
#include "bench_role_queries.h"
#include "database/database.h"
#include "database/odbc/odbc_environment.h"
#include "foundation/buffer/buffer.h"
#include "foundation/text/utf.h"
#include "null_log.h"
#include "smoke.h"
#include "support/null_transform_services.h"

namespace vantorel {
namespace {

constexpr char16_t kDatabase[] = u"sql_query_bench";
constexpr char kSelect[] = "SELECT pdk, note, pdk % 2 = 0 AS even FROM bench1 ORDER BY pdk LIMIT 100";

bool PrepareDatabase() {
  if (!CreateFreshBenchDatabase(kDatabase) || !EnsureBenchRoleLogin()) return false;
  BenchClusterParams cluster;
  const std::u16string login(kBenchRoleLogin);
  Database db;
  if (!db.Connect(cluster.params, kDatabase)) return false;
  return RunBenchSql(db, u"CREATE TABLE rt_bench (pdk bigint PRIMARY KEY, note text)") &&
         RunBenchSql(db, u"INSERT INTO rt_bench SELECT g, 'row ' || g FROM generate_series(1, 1000) g") &&
         RunBenchSql(db, u"CREATE VIEW bench1 AS SELECT tb.pdk, tb.note FROM rt_bench AS tb") &&
         RunBenchSql(db, u"GRANT SELECT ON bench1 TO " + login) && RunBenchSql(db, u"ANALYZE rt_bench");
}

struct BenchQuery {
  BenchRoleQueries services{kDatabase, uint64_t{1} << 30, true};
  vantorel::test_support::NullTransformServices statistics;
  SqlQueryWriter writer{services, statistics};
  RoleConnectionSlot slot;
  bench_support::NullLog log;
  const std::u16string statement = NSquemot::ToUtf16(kSelect) + u" FOR XML RAW";

  // One result element into a fresh reply; answers its length, 0 on failure.
  std::size_t Write() {
    NSquemot::Buffer reply;
    if (!writer.WriteSqlQueryResult(log, reply, slot, &statement, u"bench", -1, -1, 0, nullptr, 1, false)) return 0;
    return static_cast<std::size_t>(reply.Available());
  }
};

void BM_SqlQueryMiss(benchmark::State& state) {
  BenchQuery query;
  const QueryKey key{0, 1, query.statement};
  // The role login's connection opens before the timed runs, as libpq's
  // does: a miss on a server that is up finds it open in its slot.
  std::size_t bytes = query.Write();
  if (bytes == 0) {
    state.SkipWithError("the statement failed");
    return;
  }
  (void)query.services.QueryResults().Remove(key);
  for (auto _ : state) {
    bytes = query.Write();
    if (bytes == 0) {
      state.SkipWithError("the statement failed");
      break;
    }
    (void)query.services.QueryResults().Remove(key);
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}

void BM_SqlQueryHit(benchmark::State& state) {
  BenchQuery query;
  if (query.Write() == 0) {
    state.SkipWithError("the statement failed");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = query.Write();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}

void BM_SameSelectLibpq(benchmark::State& state) {
  const BenchCluster& cluster = *FindBenchCluster();
  const std::string info = "host=" + cluster.host + " port=" + cluster.port +
                           " user=" + NSquemot::ToUtf8(kBenchRoleLogin) +
                           " password=" + NSquemot::ToUtf8(kBenchRolePassword) +
                           " dbname=" + NSquemot::ToUtf8(kDatabase) + " sslmode=disable";
  PGconn* connection = PQconnectdb(info.c_str());
  if (PQstatus(connection) != CONNECTION_OK) {
    state.SkipWithError("libpq does not connect");
    PQfinish(connection);
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    PGresult* result = PQexec(connection, kSelect);
    if (PQresultStatus(result) != PGRES_TUPLES_OK || PQntuples(result) != 100) {
      PQclear(result);
      state.SkipWithError("the SELECT failed");
      break;
    }
    bytes = 0;
    for (int row = 0; row < PQntuples(result); ++row) {
      for (int column = 0; column < PQnfields(result); ++column) bytes += PQgetlength(result, row, column);
    }
    PQclear(result);
  }
  benchmark::DoNotOptimize(bytes);
  PQfinish(connection);
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!vantorel::FindBenchCluster()) return vantorel::ExitWithoutCluster("sql_query_bench");
  if (!vantorel::PrepareProcessOdbcEnvironment()) {
    std::fprintf(stderr, "sql_query_bench: cannot prepare the ODBC environment\n");
    return 1;
  }
  if (!vantorel::PrepareDatabase()) {
    std::fprintf(stderr, "sql_query_bench: cannot prepare the database\n");
    vantorel::DropBenchDatabase(vantorel::kDatabase);
    vantorel::ReleaseProcessOdbcEnvironment();
    return 1;
  }
  const int64_t iterations = bench_support::Sized<int64_t>(2000, 5);
  benchmark::RegisterBenchmark("BM_SqlQueryMiss", vantorel::BM_SqlQueryMiss)->Iterations(iterations)->UseRealTime();
  benchmark::RegisterBenchmark("BM_SameSelectLibpq", vantorel::BM_SameSelectLibpq)
      ->Iterations(iterations)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_SqlQueryHit", vantorel::BM_SqlQueryHit)->Iterations(iterations * 100)->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vantorel::DropBenchDatabase(vantorel::kDatabase);
  vantorel::ReleaseProcessOdbcEnvironment();
  return 0;
}

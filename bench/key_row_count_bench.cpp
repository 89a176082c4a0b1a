// The row visibility check on the private PostgreSQL cluster: a count under
// a role's admin filter on the slot's reused connection, against the same
// SELECT sent through libpq's PQexec on an open connection of the same role
// login; and the count of a role without the filter bit, which runs no
// statement. Each benchmark is one run of scripts/lib/bench_ratios.py's
// interleaved pairs.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "actions/role_rows/key_row_count.h"
#include "actions/role_rows/role_connection_slot.h"
#include "bench_cluster.h"
#include "database/database.h"
#include "database/logon/logon_database.h"
#include "database/odbc/odbc_environment.h"
#include "foundation/text/utf.h"
#include "smoke.h"
#include "support/model_builder.h"

namespace vantorel {
namespace {

// Compares the cost of asking whether a role may see a row with that of a bare query. main creates
// the database, login, table and view first, then registers three benchmarks with fixed iteration
// counts. Two of them share CountThroughSlot and differ only in the role they ask about, while the
// third talks to libpq directly. All step through the same keys. The database is dropped at the
// end, once the benchmarks have closed their connections.
constexpr char16_t kDatabase[] = u"key_row_count_bench";
constexpr char16_t kRoleLogin[] = u"r00001";
constexpr char16_t kRolePassword[] = u"Bench-12";
// Must equal the upper end of generate_series in PrepareDatabase, or the loops would miss rows or
// ask for keys that do not exist.
constexpr int64_t kRows = 1000;

// Every other key is in the role's view.
bool PrepareDatabase() {
  if (!CreateFreshBenchDatabase(kDatabase)) return false;
  BenchClusterParams cluster;
  Database server;
  if (!server.Connect(cluster.params, u"postgres")) return false;
  const std::u16string login(kRoleLogin);
  const std::u16string password(kRolePassword);
  // Roles belong to the whole cluster and outlive a dropped database, so the login may remain from
  // an earlier run. PostgreSQL has no CREATE ROLE IF NOT EXISTS, hence the DO block. The ALTER
  // then sets the password whether the role is new or old.
  if (!RunBenchSql(server, u"DO $$BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = '" + login +
                               u"') THEN CREATE ROLE " + login + u" LOGIN; END IF; END$$") ||
      !RunBenchSql(server, u"ALTER ROLE " + login + u" LOGIN PASSWORD '" + password + u"'")) {
    return false;
  }
  Database db;
  // A second connection is needed because a PostgreSQL session cannot switch databases, and the
  // first one is on postgres.
  if (!db.Connect(cluster.params, kDatabase)) return false;
  // Keys 2, 4 up to 1000 pass the view, 500 of the 1000 rows. The view reads the table with its
  // owner's rights, so a query through it needs no grant on rt_bench. ANALYZE runs last, so the
  // planner's statistics describe the loaded rows.
  return RunBenchSql(db, u"CREATE TABLE rt_bench (pdk bigint PRIMARY KEY, note text)") &&
         RunBenchSql(db, u"INSERT INTO rt_bench SELECT g, 'row ' || g FROM generate_series(1, 1000) g") &&
         RunBenchSql(db, u"CREATE VIEW bench1 AS SELECT tb.pdk FROM rt_bench AS tb WHERE tb.pdk % 2 = 0") &&
         RunBenchSql(db, u"GRANT SELECT ON bench1 TO " + login) && RunBenchSql(db, u"ANALYZE rt_bench");
}

// Opens the role login on the bench database, as the instance opens a role
// connection (no caller to register).
class BenchRoleConnections final : public RoleConnectionOpener {
 public:
  BenchRoleConnections() { params_.Set(dsn_.c_str(), nullptr, nullptr, nullptr); }
  // A slot held for another role is emptied first, and a slot already held for this role is reused
  // without a new login. Only role 1 can be opened: asking for role 2 with a role 1 slot drops
  // that connection and returns false.
  bool OpenRoleConnection(RoleConnectionSlot& slot, uint16_t role, const UserEntry* /*caller*/,
                          NSquemot::GeneralLog* log) override {
    if (slot != nullptr && slot->role_index() != role) slot.reset();
    if (slot != nullptr) return true;
    if (role != 1) return false;
    slot = std::make_unique<LogonDatabase>(log, params_, kDatabase, role, 0, nullptr, kRoleLogin, kRolePassword,
                                           static_cast<int>(std::char_traits<char16_t>::length(kRolePassword)));
    return slot->IsConnected();
  }

 private:
  std::u16string dsn_ = NSquemot::ToUtf16(FindBenchCluster()->dsn);
  DbConnectParams params_{0, u""};
};

// The bench's document type: rt_bench keyed by pdk, with an admin select
// for role 1 only.
struct BenchModel {
  // Members are initialised in declaration order: the builder needs test, and root refers to an
  // array obtained from the builder. Reordering the declarations would break this.
  BenchModel() : builder(test, u"bench"), root(builder.Root(10, u"rt_bench")) {
    root.key_field = &builder.Field(root, 100, u"pdk");
    root.settings->admin_select[1] = u"select tb.pdk as 'key' from rt_bench as tb where tb.pdk % 2 = 0";
    // Called last, when the key field and the admin select are already in place.
    root.BuildRights();
  }
  test_support::TestContext test{2};
  test_support::ModelBuilder builder;
  ArrayDefinition& root;
};

void CountThroughSlot(benchmark::State& state, uint16_t role) {
  BenchModel model;
  BenchRoleConnections connections;
  RoleConnectionSlot slot;
  // Opened for role 1 whichever role is counted, and before the loop, so the login is not part of
  // the measured time.
  if (!connections.OpenRoleConnection(slot, 1, nullptr, nullptr)) {
    state.SkipWithError("the role login does not connect");
    return;
  }
  int64_t key = 0;
  int64_t visible = 0;
  for (auto _ : state) {
    // Cycles through 1 to 1000: 0 gives 1, 999 gives 1000, and 1000 wraps to 1. Visible and hidden
    // keys therefore alternate for the filtered role.
    key = key % kRows + 1;
    const RowVisibility answer = CountRoleKeyRows(slot, connections, nullptr, model.root, key, role, nullptr);
    if (answer == RowVisibility::kFailed) {
      state.SkipWithError("a count failed");
      break;
    }
    visible += answer == RowVisibility::kVisible ? 1 : 0;
  }
  benchmark::DoNotOptimize(visible);
}

void BM_CountKeyRowsReusedSlot(benchmark::State& state) { CountThroughSlot(state, 1); }
void BM_CountKeyRowsUnfiltered(benchmark::State& state) { CountThroughSlot(state, 2); }

void BM_SameSelectLibpq(benchmark::State& state) {
  const BenchCluster& cluster = *FindBenchCluster();
  // The values are joined unquoted, so none of them may be empty or contain a space. Disabling SSL
  // keeps encryption out of the reference time.
  const std::string info = "host=" + cluster.host + " port=" + cluster.port + " user=" + NSquemot::ToUtf8(kRoleLogin) +
                           " password=" + NSquemot::ToUtf8(kRolePassword) + " dbname=" + NSquemot::ToUtf8(kDatabase) +
                           " sslmode=disable";
  PGconn* connection = PQconnectdb(info.c_str());
  if (PQstatus(connection) != CONNECTION_OK) {
    state.SkipWithError("libpq does not connect");
    PQfinish(connection);
    return;
  }
  int64_t key = 0;
  int64_t visible = 0;
  char text[96];
  for (auto _ : state) {
    key = key % kRows + 1;
    // The fixed part is 40 characters and a 64-bit number adds at most 20, so the text fits its 96
    // bytes.
    std::snprintf(text, sizeof text, "SELECT Count(*) FROM bench1 WHERE pdk = %lld", static_cast<long long>(key));
    PGresult* result = PQexec(connection, text);
    if (PQresultStatus(result) != PGRES_TUPLES_OK) {
      PQclear(result);
      state.SkipWithError("the SELECT failed");
      break;
    }
    // Count(*) returns one row even when nothing matches, so row 0 exists here: key 7 reads 0 and
    // key 8 reads 1. The value points into the result and must be read before PQclear.
    visible += std::atoll(PQgetvalue(result, 0, 0)) != 0 ? 1 : 0;
    PQclear(result);
  }
  benchmark::DoNotOptimize(visible);
  PQfinish(connection);
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!vantorel::FindBenchCluster()) return vantorel::ExitWithoutCluster("key_row_count_bench");
  if (!vantorel::PrepareProcessOdbcEnvironment()) {
    std::fprintf(stderr, "key_row_count_bench: cannot prepare the ODBC environment\n");
    return 1;
  }
  if (!vantorel::PrepareDatabase()) {
    std::fprintf(stderr, "key_row_count_bench: cannot prepare the database\n");
    // Preparation may have failed halfway, so whatever was created of the database is dropped here
    // too.
    vantorel::DropBenchDatabase(vantorel::kDatabase);
    vantorel::ReleaseProcessOdbcEnvironment();
    return 1;
  }
  const int64_t iterations = bench_support::Sized<int64_t>(20000, 20);
  benchmark::RegisterBenchmark("BM_CountKeyRowsReusedSlot", vantorel::BM_CountKeyRowsReusedSlot)
      ->Iterations(iterations)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_SameSelectLibpq", vantorel::BM_SameSelectLibpq)
      ->Iterations(iterations)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_CountKeyRowsUnfiltered", vantorel::BM_CountKeyRowsUnfiltered)
      ->Iterations(iterations * 100)
      ->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Each benchmark has closed its connections on return; PostgreSQL refuses a plain drop while
  // sessions remain.
  vantorel::DropBenchDatabase(vantorel::kDatabase);
  vantorel::ReleaseProcessOdbcEnvironment();
  return 0;
}

#pragma once
// The private PostgreSQL cluster the database benchmarks run against, as
// scripts/bench.sh (or the test peer) exports it.
#include <string>
#include <string_view>

#include "database/odbc/db_connect_params.h"
#include "foundation/text/utf.h"

namespace vantorel {

class Database;

struct BenchCluster {
  std::string host, port, user, password, dsn;
};

// The cluster from the environment, or null when none is exported.
const BenchCluster* FindBenchCluster();

// A connection record with the cluster's login; it keeps the texts the
// record points to. Only to be made once FindBenchCluster() found one.
struct BenchClusterParams {
  BenchClusterParams() { params.Set(dsn.c_str(), nullptr, user.c_str(), password.c_str()); }

  std::u16string dsn = NSquemot::ToUtf16(FindBenchCluster()->dsn);
  std::u16string user = NSquemot::ToUtf16(FindBenchCluster()->user);
  std::u16string password = NSquemot::ToUtf16(FindBenchCluster()->password);
  DbConnectParams params{DbConnectParams::kFallBackToSystemDatabase, u""};
};

// The libpq connection string of the cluster's database postgres.
std::string LibpqConnInfo(const BenchCluster& cluster);

// Drops the cluster's database `name`, ending its connections. Best effort:
// a leftover is dropped again before the next run.
void DropBenchDatabase(std::u16string_view name);

// The cluster's database `name` made afresh: what an earlier run left is
// dropped first, so that the CREATE cannot fail on it.
[[nodiscard]] bool CreateFreshBenchDatabase(std::u16string_view name);

// Runs one statement of a preparation and closes its cursor; false for an
// empty text, as a statement text that could not be built.
[[nodiscard]] bool RunBenchSql(Database& db, const std::u16string& sql);

// Says that `bench` found no cluster; the exit code fails the run under
// CI=true and passes it otherwise.
int ExitWithoutCluster(const char* bench);

}  // namespace vantorel

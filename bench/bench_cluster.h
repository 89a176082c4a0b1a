#pragma once
// The private PostgreSQL cluster the database benchmarks run against, as
// scripts/bench.sh (or the test peer) exports it.
#include <string>

namespace vantorel {

struct BenchCluster {
  std::string host, port, user, password, dsn;
};

// The cluster from the environment, or null when none is exported.
const BenchCluster* FindBenchCluster();

// The libpq connection string of the cluster's database postgres.
std::string LibpqConnInfo(const BenchCluster& cluster);

// Says that `bench` found no cluster; the exit code fails the run under
// CI=true and passes it otherwise.
int ExitWithoutCluster(const char* bench);

}  // namespace vantorel

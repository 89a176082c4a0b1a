#include "bench_cluster.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vantorel {
namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

const BenchCluster* FindBenchCluster() {
  static const BenchCluster cluster{Environment("VANTOREL_PG_HOST"), Environment("VANTOREL_PG_PORT"),
                                    Environment("VANTOREL_PG_USER"), Environment("VANTOREL_PG_PASSWORD"),
                                    Environment("VANTOREL_PG_DSN")};
  return cluster.port.empty() || cluster.dsn.empty() ? nullptr : &cluster;
}

std::string LibpqConnInfo(const BenchCluster& cluster) {
  return "host=" + cluster.host + " port=" + cluster.port + " user=" + cluster.user + " password=" + cluster.password +
         " dbname=postgres sslmode=disable";
}

int ExitWithoutCluster(const char* bench) {
  std::fprintf(stderr, "%s: no PostgreSQL test cluster (run scripts/bench.sh)\n", bench);
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0 ? 1 : 0;
}

}  // namespace vantorel

/*
 * Builds the cluster description from environment variables, with an unset variable read the same
 * as an empty one.
 */
#include "live_cluster.h"

#include <cstdlib>

namespace vantorel::test_support {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

std::optional<LiveCluster> FindLiveCluster() {
  LiveCluster cluster{Env("VANTOREL_PG_HOST"),     Env("VANTOREL_PG_PORT"), Env("VANTOREL_PG_USER"),
                      Env("VANTOREL_PG_PASSWORD"), Env("VANTOREL_PG_DSN"),  Env("VANTOREL_PG_LOG")};
  // Host, password and log path may stay empty; without a port, DSN or user there is no cluster.
  if (cluster.port.empty() || cluster.dsn.empty() || cluster.user.empty()) return std::nullopt;
  return cluster;
}

bool RunningInCi() { return Env("CI") == "true"; }

}  // namespace vantorel::test_support

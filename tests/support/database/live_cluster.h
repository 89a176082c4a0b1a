#pragma once
// The private PostgreSQL cluster that scripts/test.sh starts, as the
// environment describes it. A test that needs it calls
// VANTOREL_REQUIRE_CLUSTER(): without the cluster it fails under CI=true and
// is skipped elsewhere.
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vantorel::test_support {

struct LiveCluster {
  std::string host;
  std::string port;
  std::string user;
  std::string password;
  std::string dsn;
  std::string server_log;
};

// The cluster's settings, or nothing when the environment names none.
std::optional<LiveCluster> FindLiveCluster();
bool RunningInCi();

}  // namespace vantorel::test_support

#define VANTOREL_REQUIRE_CLUSTER(cluster)                                                                  \
  do {                                                                                                     \
    if (!(cluster)) {                                                                                      \
      if (::vantorel::test_support::RunningInCi()) FAIL() << "the PostgreSQL test cluster is not running"; \
      GTEST_SKIP() << "no PostgreSQL test cluster (run scripts/test.sh)";                                  \
    }                                                                                                      \
  } while (0)

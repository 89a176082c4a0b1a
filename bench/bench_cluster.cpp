/*
 * Finds the PostgreSQL cluster through environment variables and makes or drops databases on it.
 * FindBenchCluster must have succeeded first, because the connection parameters the database
 * functions build dereference its result. Creating starts with a drop over the same admin
 * connection, and only the connection and the CREATE decide the outcome.
 */
#include "bench_cluster.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "database/database.h"

namespace vantorel {
namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The name goes into the SQL unquoted, so it must be a plain identifier, and PostgreSQL folds it
// to lower case. FORCE ends other sessions, which would otherwise make the drop fail.
void DropOn(Database& admin, std::u16string_view name) {
  const std::u16string drop = u"DROP DATABASE IF EXISTS " + std::u16string(name) + u" WITH (FORCE)";
  (void)admin.ExecDirect(nullptr, drop.c_str());  // best effort, see the header
  (void)admin.ResetStatement(nullptr, false);
}

}  // namespace

const BenchCluster* FindBenchCluster() {
  // Read once, at the first call; later changes to the environment go unseen.
  static const BenchCluster cluster{Environment("VANTOREL_PG_HOST"), Environment("VANTOREL_PG_PORT"),
                                    Environment("VANTOREL_PG_USER"), Environment("VANTOREL_PG_PASSWORD"),
                                    Environment("VANTOREL_PG_DSN")};
  return cluster.port.empty() || cluster.dsn.empty() ? nullptr : &cluster;
}

std::string LibpqConnInfo(const BenchCluster& cluster) {
  return "host=" + cluster.host + " port=" + cluster.port + " user=" + cluster.user + " password=" + cluster.password +
         " dbname=postgres sslmode=disable";
}

bool RunBenchSql(Database& db, const std::u16string& sql) {
  return !sql.empty() && db.ExecDirect(nullptr, sql.c_str()) && db.ResetStatement(nullptr, false);
}

void DropBenchDatabase(std::u16string_view name) {
  BenchClusterParams cluster;
  Database admin(cluster.params, nullptr);
  DropOn(admin, name);
}

bool CreateFreshBenchDatabase(std::u16string_view name) {
  BenchClusterParams cluster;
  Database admin(cluster.params, nullptr);
  DropOn(admin, name);
  const std::u16string create = u"CREATE DATABASE " + std::u16string(name);
  return admin.IsConnected() && admin.ExecDirect(nullptr, create.c_str());
}

int ExitWithoutCluster(const char* bench) {
  std::fprintf(stderr, "%s: no PostgreSQL test cluster (run scripts/bench.sh)\n", bench);
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0 ? 1 : 0;
}

}  // namespace vantorel

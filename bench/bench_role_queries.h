// Role 1's login on a bench database of the private cluster, as sql-query's
// writer reaches it: PostgreSQL, no query-field index, one reused role
// connection per slot, and a query-result cache of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "actions/sql_query/sql_query_services.h"
#include "bench_cluster.h"
#include "database/database.h"
#include "database/logon/logon_database.h"
#include "documents/document_context.h"
#include "documents/query_result_cache.h"
#include "foundation/text/utf.h"
#include "null_log.h"

namespace vantorel {

// Sets up one role login over SQL, then serves query requests through it. EnsureBenchRoleLogin has
// to succeed first, because BenchRoleQueries logs in with the same two constants and creates no
// role itself. After that the caller's slot carries the open connection from one query to the
// next, while settings, cache and log live in the BenchRoleQueries object.
inline constexpr char16_t kBenchRoleLogin[] = u"r00001";
inline constexpr char16_t kBenchRolePassword[] = u"Bench-12";

// Creates role 1's login on the cluster when it is missing, with its password.
inline bool EnsureBenchRoleLogin() {
  BenchClusterParams cluster;
  Database server;
  if (!server.Connect(cluster.params, u"postgres")) return false;
  const std::u16string login(kBenchRoleLogin);
  // The name appears both as a quoted literal and as an unquoted identifier, which PostgreSQL
  // folds to lower case, so it must stay a plain lower-case word or the existence test would miss
  // the role. The password is set on every run, so a role left from an earlier run gets the
  // current one.
  return RunBenchSql(server, u"DO $$BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = '" + login +
                                 u"') THEN CREATE ROLE " + login + u" LOGIN; END IF; END$$") &&
         RunBenchSql(server, u"ALTER ROLE " + login + u" LOGIN PASSWORD '" + std::u16string(kBenchRolePassword) + u"'");
}

class BenchRoleQueries final : public SqlQueryServices {
 public:
  BenchRoleQueries(std::u16string_view database, uint64_t cache_capacity, bool query_duration)
      : database_(database), context_(cache_capacity), query_duration_(query_duration) {
    params_.Set(dsn_.c_str(), nullptr, nullptr, nullptr);
  }

  SqlQuerySettings QuerySettings() override {
    SqlQuerySettings settings;
    settings.query_index = false;
    settings.query_duration = query_duration_;
    settings.dialect = kDialectPostgreSql;
    return settings;
  }
  void CountQueryFields(std::u16string_view /*text*/) override {}
  QueryResultCache& QueryResults() override { return cache_; }
  bool HasRoleAccount(uint16_t role) override { return role == 1; }
  bool OpenRoleConnection(RoleConnectionSlot& slot, uint16_t role, const UserEntry* /*caller*/,
                          NSquemot::GeneralLog* log) override {
    // A slot open for another role is dropped and opened anew; one already holding this role is
    // reused without a second login.
    if (slot != nullptr && slot->role_index() != role) slot.reset();
    if (slot != nullptr) return true;
    // The length counts UTF-16 units without the terminator, here 8.
    slot = std::make_unique<LogonDatabase>(log, params_, database_.c_str(), role, 0, nullptr, kBenchRoleLogin,
                                           kBenchRolePassword,
                                           static_cast<int>(std::char_traits<char16_t>::length(kBenchRolePassword)));
    return slot->IsConnected();
  }
  NSquemot::GeneralLog& QueryInstanceLog() override { return log_; }

 private:
  class Context final : public DocumentContext {
   public:
    explicit Context(uint64_t capacity) : capacity_(capacity) {}
    uint64_t QueryCacheCapacity() const override { return capacity_; }

   private:
    uint64_t capacity_;
  };

  std::u16string database_;
  // Dereferenced unchecked: construct this class only once FindBenchCluster has returned a
  // cluster.
  std::u16string dsn_ = NSquemot::ToUtf16(FindBenchCluster()->dsn);
  DbConnectParams params_{0, u""};
  // Must stay declared before cache_, which is built from it and has to be destroyed first.
  Context context_;
  QueryResultCache cache_{context_};
  bool query_duration_;
  bench_support::NullLog log_;
};

}  // namespace vantorel

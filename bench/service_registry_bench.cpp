// The service registry's lookup of a loaded service on the private
// PostgreSQL cluster: each GetService is one prtestsoap round trip by
// design, so its rate is set beside the same call through RoutineCall
// alone, at 1 and 8 threads (each with its own connection). Each reports
// calls per second; the lookups also their share of the bare calls' rate.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench_cluster.h"
#include "database/database.h"
#include "database/odbc/odbc_environment.h"
#include "database/routines/routine_buffers.h"
#include "database/routines/routine_call.h"
#include "definitions/system_procedures/web_authentication_procedures.h"
#include "foundation/text/utf.h"
#include "services/service_instance.h"
#include "services/service_registry.h"
#include "services/xslt_template_cache.h"
#include "smoke.h"

namespace vantorel {
namespace {

const int kCalls = bench_support::Sized(4000, 3);
constexpr char16_t kDatabase[] = u"vt_service_registry_bench";

using Clock = std::chrono::steady_clock;

std::u16string DropText() { return std::u16string(u"DROP DATABASE IF EXISTS ") + kDatabase + u" WITH (FORCE)"; }

class BenchServiceInstance final : public ServiceInstance {
 public:
  std::u16string_view WebRoot() const override { return web_root; }
  std::u16string_view SharedTransformsFolder() const override { return {}; }
  std::u16string web_root;
};

class BenchServiceContext final : public ServiceContext {
 public:
  XsltTemplateCache* TemplateCache() override { return cache; }
  XsltTemplateCache* cache = nullptr;
};

// A web root with the shared files and the service folder "svc".
struct BenchServices {
  BenchServices() {
    root = std::filesystem::temp_directory_path() / ("vt_service_registry_bench_" + std::to_string(::getpid()));
    const std::filesystem::path shared = root / "shared/actions/_transforms";
    std::filesystem::create_directories(shared / "svc");
    const char* stylesheet =
        "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
        "<xsl:template match=\"/\"><out/></xsl:template></xsl:stylesheet>";
    for (const char* name :
         {"extract-soap.xsl", "final-soap.xsl", "soap-error.xsl", "svc/a.xsl", "svc/extract-soap.xsl"}) {
      std::ofstream(shared / name) << stylesheet;
    }
    std::ofstream(shared / "svc/settings.mxl")
        << "<service><action-step><substep temp=\"a.xsl\"><input from=\"0\"/></substep></action-step></service>";
    instance.web_root = NSquemot::ToUtf16(root.string());
    cache = std::make_unique<XsltTemplateCache>(instance, 0);
    context.cache = cache.get();
    registry = std::make_unique<ServiceRegistry>(instance, context, 0, log);
  }
  ~BenchServices() {
    registry.reset();
    cache.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  class NullLog final : public NSquemot::GeneralLog {
   public:
    uint32_t LogText(uint32_t /*id*/, const char* /*text*/) override { return 0; }
    uint32_t Flush() override { return 0; }
    size_t PendingCount() override { return 0; }
  } log;
  std::filesystem::path root;
  BenchServiceInstance instance;
  BenchServiceContext context;
  std::unique_ptr<XsltTemplateCache> cache;
  std::unique_ptr<ServiceRegistry> registry;
};

BenchServices* services = nullptr;
// The bare calls' rate per thread count (index 1 and 8).
std::atomic<double> direct_rate[9];

bool Prepare() {
  BenchClusterParams cluster;
  Database admin(cluster.params, nullptr);
  (void)admin.ExecDirect(nullptr, DropText().c_str());  // a leftover database makes the CREATE below fail
  if (!admin.IsConnected() || !admin.ExecDirect(nullptr, (std::u16string(u"CREATE DATABASE ") + kDatabase).c_str())) {
    return false;
  }
  Database db(cluster.params, kDatabase);
  // The set-returning form the descriptor calls, over a registration table
  // of a few thousand rows found by its name.
  return db.IsConnected() &&
         RunBenchSql(db,
                     u"CREATE TABLE rt_xactrgs (pdk bigint PRIMARY KEY, head_name varchar(256), sttn_trnfld "
                     u"varchar(256), xc_auth bigint)") &&
         RunBenchSql(db,
                     u"INSERT INTO rt_xactrgs SELECT g, 'service' || g, 'svc', g FROM generate_series(1, 5000) g") &&
         RunBenchSql(db, u"CREATE INDEX i_rt_xactrgs_name ON rt_xactrgs (lower(head_name))") &&
         RunBenchSql(db, u"ANALYZE rt_xactrgs") &&
         RunBenchSql(db,
                     u"CREATE FUNCTION prtestsoap(name varchar, role smallint, uid bigint) RETURNS TABLE "
                     u"(sttn_trnfld text, xc_auth bigint) LANGUAGE sql STABLE AS $$ SELECT t.sttn_trnfld::text, "
                     u"t.xc_auth FROM rt_xactrgs t WHERE lower(t.head_name) = lower(name) LIMIT 1 $$");
}

bool Connect(benchmark::State& state, BenchClusterParams& cluster, Database& db) {
  if (db.Connect(cluster.params, kDatabase)) return true;
  state.SkipWithError("cannot connect through ODBC");
  return false;
}

void Report(benchmark::State& state, Clock::time_point start, bool direct) {
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double rate = seconds > 0 ? static_cast<double>(state.iterations()) / seconds : 0;
  state.counters["calls/s"] = benchmark::Counter(rate, benchmark::Counter::kAvgThreads);
  const int threads = state.threads();
  if (direct) {
    if (state.thread_index() == 0) direct_rate[threads].store(rate);
  } else if (direct_rate[threads].load() > 0) {
    state.counters["ratio_to_direct"] =
        benchmark::Counter(rate / direct_rate[threads].load(), benchmark::Counter::kAvgThreads);
  }
}

void BM_AccessCallDirect(benchmark::State& state) {
  BenchClusterParams cluster;
  Database db;
  if (!Connect(state, cluster, db)) return;
  const auto start = Clock::now();
  for (auto _ : state) {
    RoutineTextBuffer name(258);
    name.Set(u"service42");
    int16_t role = 3;
    SQLLEN role_given = 0;
    RoutineInt64Value user{9};
    RoutineTextBuffer folder(257);
    RoutineInt64Value key;
    RoutineCall call(db, nullptr, ActionRegistrationAccessRoutine());
    bool ok = call.Start(nullptr, {name.Argument(), {&role, 0, 0, &role_given}, user.Argument()}) && call.NextSet() &&
              folder.Bind(db, nullptr, 1) && key.Bind(db, nullptr, 2) && db.Fetch(nullptr) && db.UnbindCols(nullptr);
    ok = call.Finish() && ok;
    if (!ok || folder.Text() != u"svc") {
      state.SkipWithError("prtestsoap failed");
      break;
    }
  }
  Report(state, start, true);
}

void BM_GetServiceLoaded(benchmark::State& state) {
  BenchClusterParams cluster;
  Database db;
  if (!Connect(state, cluster, db)) return;
  // The first lookup loads the definition; the measured ones find it.
  bool loaded = false;
  if (SoapService* service = services->registry->GetService(db, u"service42", 9, 3, nullptr, &loaded)) {
    ServiceRegistry::ReleaseService(*service);
  }
  const auto start = Clock::now();
  for (auto _ : state) {
    bool accessible = false;
    SoapService* service = services->registry->GetService(db, u"service42", 9, 3, nullptr, &accessible);
    if (service == nullptr) {
      state.SkipWithError("GetService failed");
      break;
    }
    ServiceRegistry::ReleaseService(*service);
  }
  Report(state, start, false);
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!vantorel::FindBenchCluster()) return vantorel::ExitWithoutCluster("service_registry_bench");
  if (!vantorel::PrepareProcessOdbcEnvironment()) {
    std::fprintf(stderr, "service_registry_bench: cannot prepare the ODBC environment\n");
    return 1;
  }
  if (!vantorel::Prepare()) {
    std::fprintf(stderr, "service_registry_bench: cannot prepare the table and the routine\n");
    vantorel::ReleaseProcessOdbcEnvironment();
    return 1;
  }
  {
    vantorel::BenchServices services;
    vantorel::services = &services;
    using vantorel::kCalls;
    for (int threads : {1, 8}) {
      benchmark::RegisterBenchmark("AccessCallDirect", vantorel::BM_AccessCallDirect)
          ->Iterations(kCalls)
          ->Threads(threads)
          ->UseRealTime();
      benchmark::RegisterBenchmark("GetServiceLoaded", vantorel::BM_GetServiceLoaded)
          ->Iterations(kCalls)
          ->Threads(threads)
          ->UseRealTime();
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    vantorel::services = nullptr;
  }
  {
    vantorel::BenchClusterParams cluster;
    vantorel::Database admin(cluster.params, nullptr);
    (void)admin.ExecDirect(nullptr, vantorel::DropText().c_str());  // best effort; the next run drops it first
  }
  vantorel::ReleaseProcessOdbcEnvironment();
  return 0;
}

// New stored-file names: NumberedStoreManager::NewFilePath with the full
// path taken (the counters advanced under their spin lock, a counter folder
// made every 1000 names) on 1 and 8 threads, beside a std::mutex-guarded
// counter on as many threads. The store is loaded through prgetstores on
// the private PostgreSQL cluster; its root is a folder below /tmp.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "bench_cluster.h"
#include "database/database.h"
#include "database/odbc/odbc_environment.h"
#include "filestores/store_manager.h"
#include "foundation/text/utf.h"
#include "smoke.h"
#include "system_procedures/system_procedure_fixture.h"

namespace vantorel {
namespace {

// Names each thread asks for.
const int64_t kNamesPerThread = bench_support::Sized<int64_t>(1000000, 2000);
constexpr char16_t kNamesDatabase[] = u"vt_store_names_bench";

// Used before the CREATE and again at the end of main. IF EXISTS lets the first use pass when no
// database is there, and FORCE ends sessions still open on it, which would otherwise make
// PostgreSQL refuse the drop.
std::u16string NamesDropText() {
  return std::u16string(u"DROP DATABASE IF EXISTS ") + kNamesDatabase + u" WITH (FORCE)";
}

// The two tables prgetstores reads, one store at `root`, and the procedure
// as the generator writes it for PostgreSQL.
bool PrepareNamesDatabase(const std::string& root) {
  BenchClusterParams cluster;
  // This connection must not be to kNamesDatabase itself: PostgreSQL refuses to drop the database
  // a session is connected to.
  Database admin(cluster.params, nullptr);
  (void)admin.ExecDirect(nullptr, NamesDropText().c_str());  // a leftover database makes the CREATE fail
  if (!admin.IsConnected() ||
      !admin.ExecDirect(nullptr, (std::u16string(u"CREATE DATABASE ") + kNamesDatabase).c_str())) {
    return false;
  }
  // A second connection, since a PostgreSQL session stays in one database and the tables must land
  // in the new one.
  Database db(cluster.params, kNamesDatabase);
  test_support::SystemProcedureModel model;
  // The chain runs left to right and stops at the first failure, so the procedure is created only
  // after the tables and the store row are there. The path gets its closing slash here because the
  // folder name from mkdtemp has none.
  return db.IsConnected() &&
         RunBenchSql(db,
                     u"CREATE TABLE tblfilestat (name character varying(260) PRIMARY KEY, size bigint NOT NULL, crc "
                     u"bigint NOT NULL, first timestamp NOT NULL, last timestamp NOT NULL, hits bigint NOT NULL, sid "
                     u"bigint NOT NULL, vod bigint NOT NULL, opt boolean, deleted timestamp, prevent timestamp)") &&
         RunBenchSql(db,
                     u"CREATE TABLE tblstores (sid bigint PRIMARY KEY, name character varying(128) NOT NULL, path "
                     u"character varying(260) NOT NULL, crdt timestamp NOT NULL, chdt timestamp NOT NULL, prior bigint "
                     u"NOT NULL, reserve bigint NOT NULL)") &&
         RunBenchSql(db, u"INSERT INTO tblstores VALUES (0, 'Default', '" + NSquemot::ToUtf16(root) +
                             u"/', LOCALTIMESTAMP, LOCALTIMESTAMP, 0, 0)") &&
         model.Generate(kDialectPostgreSql) &&
         RunBenchSql(db, test_support::CreateText(model.MainProcedures(), u"prgetstores"));
}

// Runs once on each benchmark thread, all of them on the same manager, so the threads contend
// inside NewFilePath; the result object is each thread's own.
void BM_NewFilePath(benchmark::State& state, NumberedStoreManager* manager) {
  NewStoredFile file;
  for (auto _ : state) {
    if (!manager->NewFilePath(u"pdf", std::nullopt, true, file)) {
      state.SkipWithError("no new name");
      break;
    }
    benchmark::DoNotOptimize(file.full_path.data());
  }
  // The library adds up the threads' counts: 8 threads with 1000000 iterations each report 8000000
  // names.
  state.SetItemsProcessed(state.iterations());
}

// The reference: a counter behind a std::mutex, nothing formatted.
void BM_MutexCounter(benchmark::State& state, std::mutex* lock, uint64_t* counter) {
  for (auto _ : state) {
    // Taken and released once per iteration; the shared counter is only touched while this lock is
    // held.
    const std::lock_guard<std::mutex> hold(*lock);
    benchmark::DoNotOptimize(++*counter);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!vantorel::FindBenchCluster()) return vantorel::ExitWithoutCluster("store_names_bench");
  // Must come before the first Database and be released after the last one, which is why the
  // connections below live in inner scopes.
  if (!vantorel::PrepareProcessOdbcEnvironment()) {
    std::fprintf(stderr, "store_names_bench: cannot prepare the ODBC environment\n");
    return 1;
  }
  // mkdtemp replaces the six X characters in place, so from then on root holds the real folder
  // name.
  std::string root = "/tmp/vantorel-names-bench-XXXXXX";
  if (::mkdtemp(root.data()) == nullptr || !vantorel::PrepareNamesDatabase(root)) {
    std::fprintf(stderr, "store_names_bench: cannot prepare the store\n");
    vantorel::ReleaseProcessOdbcEnvironment();
    return 1;
  }
  int result = 0;
  {
    // The manager, the lock and the counter are registered by pointer, so they have to live until
    // RunSpecifiedBenchmarks returns.
    vantorel::NumberedStoreManager manager(u"files/", nullptr);
    std::mutex lock;
    uint64_t counter = 0;
    bool loaded = false;
    {
      // The connection serves the loading only and is closed before the timed runs.
      vantorel::BenchClusterParams cluster;
      vantorel::Database db(cluster.params, vantorel::kNamesDatabase);
      std::string path = "files/";
      loaded = db.IsConnected() && manager.LoadStores(db, path, nullptr);
    }
    if (!loaded) {
      std::fprintf(stderr, "store_names_bench: the store did not load\n");
      // No early return here: the database and the folder still have to be removed below.
      result = 1;
    } else {
      // Iterations counts per thread, so the 8-thread run does eight times the work of the single
      // one; real time makes the rate follow the wall clock, not the CPU time of the threads.
      for (const int threads : {1, 8}) {
        benchmark::RegisterBenchmark("NewFilePath", vantorel::BM_NewFilePath, &manager)
            ->Threads(threads)
            ->Iterations(vantorel::kNamesPerThread)
            ->UseRealTime();
        benchmark::RegisterBenchmark("MutexCounter", vantorel::BM_MutexCounter, &lock, &counter)
            ->Threads(threads)
            ->Iterations(vantorel::kNamesPerThread)
            ->UseRealTime();
      }
      benchmark::RunSpecifiedBenchmarks();
    }
  }
  benchmark::Shutdown();
  {
    vantorel::BenchClusterParams cluster;
    vantorel::Database admin(cluster.params, nullptr);
    (void)admin.ExecDirect(nullptr, vantorel::NamesDropText().c_str());  // best effort
  }
  std::error_code ignored;
  // The overload with an error code reports a failed removal without throwing, so the ODBC release
  // below is still reached.
  std::filesystem::remove_all(root, ignored);
  vantorel::ReleaseProcessOdbcEnvironment();
  return result;
}

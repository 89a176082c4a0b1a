// The per-download look-up of a stored file, prgetstfile, on the private
// PostgreSQL cluster through RoutineCall against a tblfilestat of 100 000
// records: by the stem through the expression index lower(left(name, 29))
// the system-tables generator queues, and, for comparison, with that index
// dropped (a scan of the table). Each reports calls per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench_cluster.h"
#include "database/database.h"
#include "database/odbc/odbc_environment.h"
#include "database/routines/routine_call.h"
#include "definitions/system_procedures/file_store_procedures.h"
#include "foundation/text/utf.h"
#include "smoke.h"
#include "system_procedures/system_procedure_fixture.h"

namespace vantorel {
namespace {

// A smoke run: a few calls each way against 100 records.
const int kCalls = bench_support::Sized(5000, 3);
const int kScanCalls = bench_support::Sized(200, 3);
const int kFiles = bench_support::Sized(100000, 100);
constexpr char16_t kDatabase[] = u"vt_file_store_procedures_bench";

using Clock = std::chrono::steady_clock;

std::u16string DropText() { return std::u16string(u"DROP DATABASE IF EXISTS ") + kDatabase + u" WITH (FORCE)"; }

// The stored name of file `n`: a 29-character stem and an extension.
std::string StoredName(int64_t n) {
  char name[64];
  (void)std::snprintf(name, sizeof name, "0000000001/%010lld/%07lld.pdf", static_cast<long long>(n / 1000),
                      static_cast<long long>(n));
  return name;
}

// The records, the stem index, and prgetstfile as the generator writes it
// for PostgreSQL.
bool Prepare() {
  BenchClusterParams cluster;
  Database admin(cluster.params, nullptr);
  (void)admin.ExecDirect(nullptr, DropText().c_str());  // a leftover database makes the CREATE below fail
  if (!admin.IsConnected() || !admin.ExecDirect(nullptr, (std::u16string(u"CREATE DATABASE ") + kDatabase).c_str())) {
    return false;
  }
  Database db(cluster.params, kDatabase);
  if (!db.IsConnected() ||
      !RunBenchSql(
          db,
          u"CREATE TABLE tblfilestat (name character varying(260) PRIMARY KEY, size bigint NOT NULL, crc bigint NOT "
          u"NULL, first timestamp NOT NULL, last timestamp NOT NULL, hits bigint NOT NULL, sid bigint NOT NULL, vod "
          u"bigint NOT NULL, opt boolean, deleted timestamp, prevent timestamp)") ||
      !RunBenchSql(db, u"CREATE INDEX ci_tblfilestat_stem ON tblfilestat (lower(left(name, 29)))") ||
      !RunBenchSql(
          db,
          u"INSERT INTO tblfilestat SELECT '0000000001/' || lpad((g / 1000)::text, 10, '0') || '/' || "
          u"lpad(g::text, 7, '0') || '.pdf', 1000 + g, g, LOCALTIMESTAMP, LOCALTIMESTAMP, 0, 1, 0, NULL, NULL, NULL "
          u"FROM generate_series(1, " +
              NSquemot::ToUtf16(std::to_string(kFiles)) + u") g") ||
      !RunBenchSql(db, u"ANALYZE tblfilestat")) {
    return false;
  }
  test_support::SystemProcedureModel model;
  if (!model.Generate(kDialectPostgreSql)) return false;
  return RunBenchSql(db, test_support::CreateText(model.MainProcedures(), u"prgetstfile"));
}

void ReportRate(benchmark::State& state, Clock::time_point start) {
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  state.counters["calls/s"] = seconds > 0 ? static_cast<double>(state.iterations()) / seconds : 0;
}

// Looks files up by a name with another extension, as a download asks.
void LookUp(benchmark::State& state, Database& db) {
  const RoutineDescriptor& routine = *FileStoreRoutine(u"prgetstfile");
  std::u16string text(300, u'\0');
  SQLLEN indicator = SQL_NTS;
  int32_t status = 0;
  int64_t iteration = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    const int64_t n = (iteration++ * 7919) % kFiles + 1;
    std::string asked = StoredName(n);
    asked.replace(asked.size() - 3, 3, "txt");
    const std::u16string wide = NSquemot::ToUtf16(asked);
    std::copy(wide.begin(), wide.end(), text.begin());
    text[wide.size()] = u'\0';
    RoutineCall call(db, nullptr, routine);
    bool ok =
        call.Start(&status, {{text.data(), static_cast<int32_t>(text.size() * sizeof(char16_t)), 260, &indicator}}) &&
        call.NextSet() && db.Fetch(nullptr);
    while (ok && db.Fetch(nullptr)) {
    }
    if (!call.Finish() || !ok || status != 0) {
      state.SkipWithError("prgetstfile found nothing");
      break;
    }
  }
  ReportRate(state, start);
}

void BM_GetStoredFile(benchmark::State& state) {
  BenchClusterParams cluster;
  Database db(cluster.params, kDatabase);
  if (!db.IsConnected()) {
    state.SkipWithError("cannot connect through ODBC");
    return;
  }
  LookUp(state, db);
}

void BM_GetStoredFileWithoutStemIndex(benchmark::State& state) {
  BenchClusterParams cluster;
  Database db(cluster.params, kDatabase);
  if (!db.IsConnected() || !RunBenchSql(db, u"DROP INDEX IF EXISTS ci_tblfilestat_stem")) {
    state.SkipWithError("cannot connect through ODBC");
    return;
  }
  LookUp(state, db);
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!vantorel::FindBenchCluster()) return vantorel::ExitWithoutCluster("file_store_procedures_bench");
  if (!vantorel::PrepareProcessOdbcEnvironment()) {
    std::fprintf(stderr, "file_store_procedures_bench: cannot prepare the ODBC environment\n");
    return 1;
  }
  if (!vantorel::Prepare()) {
    std::fprintf(stderr, "file_store_procedures_bench: cannot prepare the records and the procedure\n");
    vantorel::ReleaseProcessOdbcEnvironment();
    return 1;
  }
  benchmark::RegisterBenchmark("GetStoredFile", vantorel::BM_GetStoredFile)
      ->Iterations(vantorel::kCalls)
      ->UseRealTime();
  // Last: it drops the index.
  benchmark::RegisterBenchmark("GetStoredFileWithoutStemIndex", vantorel::BM_GetStoredFileWithoutStemIndex)
      ->Iterations(vantorel::kScanCalls)
      ->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  {
    vantorel::BenchClusterParams cluster;
    vantorel::Database admin(cluster.params, nullptr);
    (void)admin.ExecDirect(nullptr, vantorel::DropText().c_str());  // best effort; the next run drops it first
  }
  vantorel::ReleaseProcessOdbcEnvironment();
  return 0;
}

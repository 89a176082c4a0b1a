// The number allocator: TakeNumber on one sequence without contention and
// with 16 threads (time per number), and the reload of a field's free
// numbers on the private PostgreSQL cluster over a table of one million
// rows with 10 000 gaps (time per load).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>
#include <string>

#include "bench_cluster.h"
#include "database/database.h"
#include "database/odbc/odbc_environment.h"
#include "definitions/fields/free_number_load.h"
#include "definitions/fields/key_sequence.h"
#include "definitions/fields/numbering_procedure.h"
#include "foundation/text/utf.h"
#include "null_log.h"
#include "smoke.h"

namespace vantorel {
namespace {

constexpr uint32_t kProcedure = 900;
constexpr uint32_t kLimit = 10000;
// The highest key of the table; a smoke run leaves 100 gaps.
const int kHighestKey = bench_support::Sized(1010001, 10100);

void BM_TakeNumber(benchmark::State& state) {
  KeySequence sequence;
  for (auto _ : state) benchmark::DoNotOptimize(sequence.TakeNumber());
}

// One sequence shared by every thread of the run.
KeySequence shared_sequence;

void BM_TakeNumberContended(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(shared_sequence.TakeNumber());
}

// The table and its numbering procedure, made once per process: keys 1 to
// 1 010 001 without every 101st, so 10 000 are free.
bool PrepareTable() {
  BenchClusterParams cluster;
  Database db;
  if (!db.Connect(cluster.params, u"postgres")) return false;
  const auto run = [&db](const std::u16string& sql) { return RunBenchSql(db, sql); };
  const NumberingInputs inputs{kProcedure, u"pdk", u"key_bench_items", 1, 1, false};
  return run(u"DROP TABLE IF EXISTS key_bench_items") && run(u"CREATE TABLE key_bench_items (pdk BigInt)") &&
         run(u"INSERT INTO key_bench_items SELECT g FROM generate_series(1, " +
             NSquemot::ToUtf16(std::to_string(kHighestKey)) + u") g WHERE g % 101 <> 0") &&
         run(u"ANALYZE key_bench_items") && run(PostgresNumberingText(inputs));
}

void BM_LoadFreeNumbers(benchmark::State& state) {
  BenchClusterParams cluster;
  Database db;
  if (!db.Connect(cluster.params, u"postgres")) {
    state.SkipWithError("cannot connect");
    return;
  }
  bench_support::NullLog log;
  std::optional<KeySequence> sequence = KeySequence::Make(1, 1);
  const FreeNumberSource source{kProcedure, u"key_bench_items", u"pdk", 1, kLimit};
  for (auto _ : state) {
    if (!LoadFreeNumbers(*sequence, source, log, db)) {
      state.SkipWithError("load failed");
      return;
    }
  }
  state.counters["free"] = static_cast<double>(sequence->FreeForTest().size());
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("TakeNumber", vantorel::BM_TakeNumber);
  benchmark::RegisterBenchmark("TakeNumber16Threads", vantorel::BM_TakeNumberContended)->Threads(16)->UseRealTime();
  const bool cluster = vantorel::FindBenchCluster() != nullptr;
  if (!cluster) {
    std::fprintf(stderr, "key_sequence_bench: no cluster, the load is not measured\n");
  } else if (!vantorel::PrepareProcessOdbcEnvironment() || !vantorel::PrepareTable()) {
    std::fprintf(stderr, "key_sequence_bench: cannot prepare the table and its procedure\n");
    return 1;
  } else {
    benchmark::RegisterBenchmark("LoadFreeNumbers1MRows10000Gaps", vantorel::BM_LoadFreeNumbers)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(bench_support::Sized(20, 1))
        ->UseRealTime();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (cluster) vantorel::ReleaseProcessOdbcEnvironment();
  return 0;
}

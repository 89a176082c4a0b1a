// The optimize-files run on the private PostgreSQL cluster over 2 000
// stored files of 256 KiB in 1 000 identical pairs (the records two days
// old, one reference per file in the main and the archive database),
// against a yardstick that reads each file once with read(2), computes its
// CRC-64 and compares each pair with memcmp. The two run in interleaved
// pairs, the order alternating; "ratio" is the yardstick's median time over
// the run's (the run's throughput as a share of the yardstick's; goal: at
// least 0.5), with the single pairs' range. The run also makes one
// reference change per pair in each database, which the yardstick does not;
// "routine_calls_per_pair" is the run's routine calls over the pairs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QDomDocument>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "bench_cluster.h"
#include "database/database.h"
#include "database/odbc/odbc_environment.h"
#include "database/server_database.h"
#include "database/statements/database_call_hook.h"
#include "file_store_bench_host.h"
#include "filestores/store_manager.h"
#include "foundation/crypto/crc64.h"
#include "foundation/text/utf.h"
#include "job_bench_host.h"
#include "null_log.h"
#include "scheduler/file_store_job_host.h"
#include "scheduler/optimize_files_job.h"
#include "smoke.h"
#include "sql_functions/file_reference_model.h"
#include "system_procedures/system_procedure_fixture.h"

namespace vantorel {
namespace {

const int kOptimizePairs = bench_support::Sized(1000, 10);
constexpr std::size_t kOptimizeFileBytes = std::size_t{256} * 1024;
// Rounds of one run: VANTOREL_OPTIMIZE_BENCH_ROUNDS (scripts/lib/bench_ratios.py
// sets its pair count), else 5.
int OptimizeRounds() {
  const char* value = std::getenv("VANTOREL_OPTIMIZE_BENCH_ROUNDS");
  const int rounds = value != nullptr ? std::atoi(value) : 5;
  return bench_support::Sized(std::max(rounds, 1), 1);
}
constexpr char16_t kOptimizeMain[] = u"vt_optimize_files_bench";
constexpr char16_t kOptimizeArchive[] = u"vt_optimize_files_bench_arch";

std::string& OptimizeRoot() {
  static std::string root = (std::filesystem::current_path() / "optimize_files_bench_store").string() + "/";
  return root;
}

// The one document type the run's references live in: orders, whose root
// keeps a stored file in scan.
void AddOrdersType(test_support::TestContext& test) {
  test_support::ModelBuilder orders(test, u"orders");
  ArrayDefinition& root = orders.Root(10, u"rt_orders");
  root.key_field = &test_support::TypedField(orders, root, 200, u"pdk", data_type::kNumKey);
  test_support::TypedField(orders, root, 201, u"scan", data_type::kFile, data_type::kReferenceLength);
  orders.Register();
}

// The column indexes the system tables declare for tblfilestat, named as the
// table synchronisation names them: prgetstopt looks up each record's equals
// by size and CRC, which without them scans the whole table once per record.
bool CreateFileStatColumnIndexes(Database& main) {
  for (const char16_t* column : {u"size", u"crc", u"first", u"last", u"vod", u"opt", u"deleted", u"prevent"}) {
    std::u16string create = u"CREATE INDEX i_tblfilestat_";
    create.append(column).append(u" ON tblfilestat (").append(column).append(u")");
    if (!RunBenchSql(main, create)) return false;
  }
  return true;
}

// Both databases with the orders table and the procedures the run calls
// with the indexes they search by, as the generators write them; the files,
// their records and one reference per file in each database.
bool PrepareOptimize() {
  for (const char16_t* name : {kOptimizeMain, kOptimizeArchive}) {
    if (!CreateFreshBenchDatabase(name)) return false;
  }
  BenchClusterParams cluster;
  test_support::SystemProcedureModel model;
  AddOrdersType(model.test());
  if (!model.Generate(kDialectPostgreSql)) return false;
  Database main(cluster.params, kOptimizeMain);
  Database archive(cluster.params, kOptimizeArchive);
  if (!main.IsConnected() || !archive.IsConnected()) return false;
  for (Database* db : {&main, &archive}) {
    for (const char16_t* ddl :
         {u"CREATE TABLE rt_orders (pdk bigint PRIMARY KEY, scan varchar(260))",
          u"CREATE TABLE tblfiles (name varchar(260), uid bigint, dt timestamp, filename varchar(260), sys boolean)"}) {
      if (!RunBenchSql(*db, ddl)) return false;
    }
  }
  if (!RunBenchSql(main,
                   u"CREATE TABLE tblfilestat (name character varying(260) PRIMARY KEY, size bigint NOT NULL, crc "
                   u"bigint NOT NULL, first timestamp NOT NULL, last timestamp NOT NULL, hits bigint NOT NULL, sid "
                   u"bigint NOT NULL, vod bigint NOT NULL, opt boolean, deleted timestamp, prevent timestamp)") ||
      !RunBenchSql(main, u"CREATE INDEX ci_tblfilestat_stem ON tblfilestat (lower(left(name, 29)))") ||
      !CreateFileStatColumnIndexes(main) ||
      !RunBenchSql(main,
                   u"CREATE TABLE tblstores (sid bigint PRIMARY KEY, name varchar(128), path varchar(260), crdt "
                   u"timestamp, chdt timestamp, prior bigint, reserve bigint)") ||
      !RunBenchSql(main, u"INSERT INTO tblstores VALUES (0, 'Bench', '" + NSquemot::ToUtf16(OptimizeRoot()) +
                             u"', LOCALTIMESTAMP, LOCALTIMESTAMP, 0, 0)")) {
    return false;
  }
  const test_support::Texts main_texts = model.MainProcedures();
  for (const char16_t* name : {u"prgetstores", u"prgetstopt", u"prhasstchng", u"prchngstsize", u"prsetstopt",
                               u"prsetstprev", u"prupdstfile", u"prmdelstfile", u"prchngstfile"}) {
    if (!RunBenchSql(main, test_support::CreateText(main_texts, name))) return false;
  }
  if (!RunBenchSql(archive, test_support::CreateText(model.ArchiveProcedures(), u"prchngstfile"))) return false;
  // The indexes the reference changes search by, as the generator queues them.
  for (const std::u16string& index : model.MainIndexes()) {
    if (!RunBenchSql(main, index)) return false;
  }
  for (const std::u16string& index : model.ArchiveIndexes()) {
    if (!RunBenchSql(archive, index)) return false;
  }
  std::filesystem::remove_all(OptimizeRoot());
  std::string content(kOptimizeFileBytes, '\0');
  std::u16string records;
  for (int n = 0; n < 2 * kOptimizePairs; ++n) {
    const int pair = n / 2;
    for (std::size_t i = 0; i < content.size(); i += 64)
      content[i] = static_cast<char>(static_cast<std::size_t>(pair) * 7 + i);
    // The pattern repeats every 256 pairs: the pair's number keeps each
    // pair's content its own, so that every group is one pair.
    std::memcpy(content.data() + 1, &pair, sizeof pair);
    const std::filesystem::path path = OptimizeRoot() + bench_support::NumberedBenchStoredName(n);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    const auto crc =
        static_cast<int64_t>(NSquemot::Crc64OfText(content.data(), static_cast<std::ptrdiff_t>(content.size())));
    records += std::u16string(records.empty() ? u"" : u", ") + u"('" +
               NSquemot::ToUtf16(bench_support::NumberedBenchStoredName(n)) + u"', " +
               NSquemot::ToUtf16(std::to_string(content.size())) + u", " + NSquemot::ToUtf16(std::to_string(crc)) +
               u", LOCALTIMESTAMP - interval '2 days', LOCALTIMESTAMP, 0, 0, 0)";
  }
  // Analysed as autovacuum would soon do, so that the plans do not depend
  // on whether it came by before the run.
  return RunBenchSql(main,
                     u"INSERT INTO tblfilestat (name, size, crc, first, last, hits, sid, vod) VALUES " + records) &&
         RunBenchSql(main, u"ANALYZE tblfilestat");
}

// Every record and reference as before a run. The rewritten rows are
// vacuumed and analysed, as autovacuum would between two runs of the job
// days apart: otherwise each round would meet the dead rows of the rounds
// before it, and the plans of the last round's statistics.
bool ResetOptimize(Database& main, Database& archive) {
  const std::u16string references =
      u"INSERT INTO rt_orders (pdk, scan) SELECT g, 'files/000000000/' || lpad((g / 1000)::text, 9, '0') || '/' || "
      u"lpad((g % 1000)::text, 9, '0') FROM generate_series(0, " +
      NSquemot::ToUtf16(std::to_string(2 * kOptimizePairs - 1)) + u") g";
  for (Database* db : {&main, &archive}) {
    if (!RunBenchSql(*db, u"DELETE FROM rt_orders") || !RunBenchSql(*db, references) ||
        !RunBenchSql(*db, u"VACUUM ANALYZE rt_orders")) {
      return false;
    }
  }
  return RunBenchSql(main, u"UPDATE tblfilestat SET opt = NULL, deleted = NULL") &&
         RunBenchSql(main, u"VACUUM ANALYZE tblfilestat");
}

// The yardstick: each file read once with read(2) into its own buffer,
// its CRC-64 computed, and the second of each pair compared with the first.
double YardstickSeconds() {
  std::vector<unsigned char> first(kOptimizeFileBytes);
  std::vector<unsigned char> second(kOptimizeFileBytes);
  const auto start = std::chrono::steady_clock::now();
  for (int n = 0; n < 2 * kOptimizePairs; ++n) {
    std::vector<unsigned char>& buffer = n % 2 == 0 ? first : second;
    const int fd = ::open((OptimizeRoot() + bench_support::NumberedBenchStoredName(n)).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    std::size_t got = 0;
    ssize_t step = 0;
    while (got < buffer.size() && (step = ::read(fd, buffer.data() + got, buffer.size() - got)) > 0) {
      got += static_cast<std::size_t>(step);
    }
    ::close(fd);
    uint64_t state = NSquemot::kCrc64Start;
    (void)NSquemot::Crc64(state, buffer.data(), static_cast<std::ptrdiff_t>(got));
    benchmark::DoNotOptimize(state);
    if (n % 2 == 1) benchmark::DoNotOptimize(std::memcmp(first.data(), second.data(), got));
  }
  return bench_support::SecondsSince(start);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void BM_OptimizeFilesAgainstYardstick(benchmark::State& state) {
  BenchClusterParams cluster;
  Database main(cluster.params, kOptimizeMain);
  Database archive(cluster.params, kOptimizeArchive);
  if (!main.IsConnected() || !archive.IsConnected()) {
    state.SkipWithError("cannot connect through ODBC");
    return;
  }
  bench_support::NullLog log;
  NumberedStoreManager stores(u"files/", &log);
  std::string path = "files/";
  if (!stores.LoadStores(main, path, &log)) {
    state.SkipWithError("cannot load the store");
    return;
  }
  bench_support::FileStoreBenchHost host(cluster.params, stores, "optimize_files_bench", kOptimizeMain,
                                         kOptimizeArchive);
  std::vector<double> runs;
  std::vector<double> yardsticks;
  std::vector<double> ratios;
  for (auto _ : state) {
    for (int round = 0; round < OptimizeRounds(); ++round) {
      state.PauseTiming();
      if (!ResetOptimize(main, archive)) {
        state.SkipWithError("cannot reset the records");
        return;
      }
      QDomDocument document;
      JobArguments arguments;
      arguments.host = &host;
      arguments.element = document.createElement(QStringLiteral("job"));
      arguments.id = 1;
      OptimizeFilesJob job(arguments);
      // Built without a user table the job is marked invalid; its run, as
      // user 0, needs no right.
      job.ClearState(kJobInvalid);
      state.ResumeTiming();
      double yardstick = 0;
      if (round % 2 == 0) yardstick = YardstickSeconds();
      bench_support::file_store_routine_calls.store(0, std::memory_order_relaxed);
      SetDatabaseCallHook(&bench_support::CountFileStoreRoutineCall);
      const auto start = std::chrono::steady_clock::now();
      const bool done = job.Execute();
      const double run = bench_support::SecondsSince(start);
      SetDatabaseCallHook(nullptr);
      if (round % 2 == 1) yardstick = YardstickSeconds();
      if (!done || yardstick < 0) {
        state.SkipWithError("the run or the yardstick failed");
        return;
      }
      runs.push_back(run);
      yardsticks.push_back(yardstick);
      ratios.push_back(yardstick / run);
    }
  }
  state.counters["run_s"] = Median(runs);
  state.counters["yardstick_s"] = Median(yardsticks);
  state.counters["ratio"] = Median(yardsticks) / Median(runs);
  state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
  // Of the last round; the same in every round, since each one finds the
  // same records (the size check and the list of records add two calls).
  state.counters["routine_calls_per_pair"] =
      static_cast<double>(bench_support::file_store_routine_calls.load(std::memory_order_relaxed)) / kOptimizePairs;
  // Each round's pair, for the goals' report.
  for (std::size_t round = 0; round < runs.size(); ++round) {
    state.counters["run_s_" + std::to_string(round)] = runs[round];
    state.counters["yardstick_s_" + std::to_string(round)] = yardsticks[round];
  }
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!vantorel::FindBenchCluster()) return vantorel::ExitWithoutCluster("optimize_files_bench");
  if (!vantorel::PrepareProcessOdbcEnvironment()) {
    std::fprintf(stderr, "optimize_files_bench: cannot prepare the ODBC environment\n");
    return 1;
  }
  if (!vantorel::PrepareOptimize()) {
    std::fprintf(stderr, "optimize_files_bench: cannot prepare the databases and the files\n");
    vantorel::ReleaseProcessOdbcEnvironment();
    return 1;
  }
  benchmark::RegisterBenchmark("OptimizeFilesAgainstYardstick", vantorel::BM_OptimizeFilesAgainstYardstick)
      ->Iterations(1)
      ->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(vantorel::OptimizeRoot());
  vantorel::ReleaseProcessOdbcEnvironment();
  return 0;
}

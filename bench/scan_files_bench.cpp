// The scan-files analysis on the private PostgreSQL cluster over a store of
// 20 000 files (half of them referred to by a document of the archive),
// against a reference that walks the same tree with readdir and makes the
// same prfindscan call for each file through libpq, prepared once as the
// run keeps it. The two run in
// interleaved pairs, the order alternating; "ratio" is the reference's
// median time over the run's (the run's throughput as a share of the
// reference's; goal: at least 0.7), with the single pairs' range. The run
// also collects the references and records what it found, which the
// reference does not; "routine_calls_per_file" is the run's round trips
// over the files; "run_cpu_us_per_file" and "reference_cpu_us_per_file" the
// client's processor time of each side per file, which the machine's load
// does not stretch.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <QDomDocument>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "bench_cluster.h"
#include "database/database.h"
#include "database/odbc/odbc_environment.h"
#include "database/routines/routine_descriptor.h"
#include "database/server_database.h"
#include "database/statements/database_call_hook.h"
#include "definitions/system_procedures/file_store_procedures.h"
#include "filestores/store_manager.h"
#include "foundation/text/utf.h"
#include "job_bench_host.h"
#include "null_log.h"
#include "scheduler/file_store_job_host.h"
#include "scheduler/scan_files_job.h"
#include "smoke.h"
#include "sql_functions/file_reference_model.h"
#include "system_procedures/system_procedure_fixture.h"
#include "user_fakes.h"
#include "users/user_entry.h"
#include "users/user_manager.h"

namespace vantorel {
namespace {

const int kScanFiles = bench_support::Sized(20000, 200);
// Rounds of one run: VANTOREL_SCAN_BENCH_ROUNDS, else 5.
int ScanRounds() {
  const char* value = std::getenv("VANTOREL_SCAN_BENCH_ROUNDS");
  const int rounds = value != nullptr ? std::atoi(value) : 5;
  return bench_support::Sized(std::max(rounds, 1), 1);
}
constexpr char16_t kScanMain[] = u"vt_scan_files_bench";
constexpr char16_t kScanArchive[] = u"vt_scan_files_bench_arch";
constexpr char kScanPrefix[] = "files/";
constexpr int64_t kScanBenchUser = 3;

using ScanClock = std::chrono::steady_clock;

std::string& ScanRoot() {
  static std::string root = (std::filesystem::current_path() / "scan_files_bench_store").string() + "/";
  return root;
}

std::string ScanStoredName(int n) {
  char name[40];
  (void)std::snprintf(name, sizeof name, "000000000/%09d/%09d", n / 1000, n % 1000);
  return name;
}

// The instance as the run sees it: the cluster's two databases, a store in
// the build tree, an administrator and a log that prints failures.
class ScanBenchHost final : public JobHost, public FileStoreJobHost {
 public:
  ScanBenchHost(DbConnectParams& params, NumberedStoreManager& stores)
      : params_(params),
        stores_(stores),
        log_("scan_files_bench"),
        settings_log_("scan_files_bench", true),
        settings_(SettingsSource{&settings_log_, "/nonexistent-vantorel-bench/", "absent", false}),
        users_(user_context_) {
    std::unique_ptr<UserTable> table = test_support::BuiltTable({test_support::HandRow(kScanBenchUser, u"bench", 1)});
    table->columns().rights[kRightAdmin][0] = 1;
    users_.ReplaceTable(std::move(table));
  }

  int64_t Now() const override { return static_cast<int64_t>(std::time(nullptr)); }
  int64_t NowMilliseconds() const override { return Now() * 1000; }
  const ServerSettings& Settings() const override { return settings_; }
  NSquemot::GeneralLog& InstanceLog() override { return log_; }
  std::shared_ptr<const NSquemot::LanguageTables> GetMessageTables() const override { return nullptr; }
  UserManager* Users() override { return &users_; }
  Database* MainDatabase() override { return nullptr; }
  std::unique_lock<std::recursive_timed_mutex> LockMainDatabase() override {
    return std::unique_lock<std::recursive_timed_mutex>(mutex_);
  }
  [[nodiscard]] bool OpenMainDatabase(std::unique_ptr<ServerDatabase>& slot) override { return Open(slot, kScanMain); }
  void WakeMainLoop() override {}
  [[nodiscard]] bool StartJobThread(NSquemot::ThreadRoutineEx /*routine*/, void* /*argument*/) override {
    return false;
  }
  FileStoreJobHost* FileStores() override { return this; }

  bool HasAppContext() override { return true; }
  std::shared_mutex* StartupLock() override { return &startup_; }
  NumberedStoreManager* Stores() override { return &stores_; }
  [[nodiscard]] bool OpenArchiveDatabase(std::unique_ptr<ServerDatabase>& slot) override {
    return Open(slot, kScanArchive);
  }
  bool IsHalting() override { return false; }
  bool IsRunning() override { return true; }
  void ClearCaches() override {}

 private:
  bool Open(std::unique_ptr<ServerDatabase>& slot, const char16_t* name) {
    if (slot != nullptr) return true;
    slot = std::make_unique<ServerDatabase>(params_, name, nullptr);
    if (slot->IsConnected()) return true;
    slot.reset();
    return false;
  }

  DbConnectParams& params_;
  NumberedStoreManager& stores_;
  bench_support::JobBenchLog log_;
  bench_support::JobBenchLog settings_log_;
  ServerSettings settings_;
  test_support::FakeUserContext user_context_;
  UserManager users_;
  std::recursive_timed_mutex mutex_;
  std::shared_mutex startup_;
};

// The one document type the references live in: orders, whose root keeps a
// stored file in scan.
void AddOrdersType(test_support::TestContext& test) {
  test_support::ModelBuilder orders(test, u"orders");
  ArrayDefinition& root = orders.Root(10, u"rt_orders");
  root.key_field = &test_support::TypedField(orders, root, 200, u"pdk", data_type::kNumKey);
  test_support::TypedField(orders, root, 201, u"scan", data_type::kFile, data_type::kReferenceLength);
  orders.Register();
}

// Both databases with the tables and procedures the analysis calls, as the
// generators write them; the files, and one archive reference for every
// second file.
bool PrepareScan() {
  for (const char16_t* name : {kScanMain, kScanArchive}) {
    if (!CreateFreshBenchDatabase(name)) return false;
  }
  BenchClusterParams cluster;
  test_support::SystemProcedureModel model;
  AddOrdersType(model.test());
  if (!model.Generate(kDialectPostgreSql)) return false;
  Database main(cluster.params, kScanMain);
  Database archive(cluster.params, kScanArchive);
  if (!main.IsConnected() || !archive.IsConnected()) return false;
  if (!RunBenchSql(archive, u"CREATE TABLE rt_orders (pdk bigint PRIMARY KEY, scan varchar(260))") ||
      !RunBenchSql(archive,
                   u"CREATE TABLE tblscanfile (id bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, name "
                   u"varchar(260), type bigint NOT NULL DEFAULT 0, tbl varchar(128), pkey bigint)") ||
      !RunBenchSql(archive, u"CREATE INDEX ci_tblscanfile_name ON tblscanfile (lower(name))") ||
      !RunBenchSql(main,
                   u"CREATE TABLE tblfiles (name varchar(260), uid bigint, dt timestamp, filename varchar(260), sys "
                   u"boolean)") ||
      !RunBenchSql(main,
                   u"CREATE TABLE tblfilestat (name character varying(260) PRIMARY KEY, size bigint NOT NULL, crc "
                   u"bigint NOT NULL, first timestamp NOT NULL, last timestamp NOT NULL, hits bigint NOT NULL, sid "
                   u"bigint NOT NULL, vod bigint NOT NULL, opt boolean, deleted timestamp, prevent timestamp)") ||
      !RunBenchSql(main,
                   u"CREATE TABLE tblstores (sid bigint PRIMARY KEY, name varchar(128), path varchar(260), crdt "
                   u"timestamp, chdt timestamp, prior bigint, reserve bigint)") ||
      !RunBenchSql(main, u"INSERT INTO tblstores VALUES (0, 'Bench', '" + NSquemot::ToUtf16(ScanRoot()) +
                             u"', LOCALTIMESTAMP, LOCALTIMESTAMP, 0, 0)")) {
    return false;
  }
  const test_support::Texts main_texts = model.MainProcedures();
  for (const char16_t* name : {u"prgetstores", u"prgetfiles"}) {
    if (!RunBenchSql(main, test_support::CreateText(main_texts, name))) return false;
  }
  const test_support::Texts archive_texts = model.ArchiveProcedures();
  for (const char16_t* name : {u"prfindscan", u"praddscan", u"prchnscan", u"prchscan", u"prfilescan"}) {
    if (!RunBenchSql(archive, test_support::CreateText(archive_texts, name))) return false;
  }
  std::filesystem::remove_all(ScanRoot());
  for (int n = 0; n < kScanFiles; ++n) {
    const std::filesystem::path path = ScanRoot() + ScanStoredName(n);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << n;
  }
  // The save journal's folder is passed over by both.
  std::filesystem::create_directories(ScanRoot() + ".txn");
  return RunBenchSql(archive,
                     u"INSERT INTO rt_orders (pdk, scan) SELECT g, 'files/000000000/' || lpad((g / 1000)::text, 9, "
                     u"'0') || '/' || lpad((g % 1000)::text, 9, '0') FROM generate_series(0, " +
                         NSquemot::ToUtf16(std::to_string(kScanFiles - 1)) + u", 2) g") &&
         RunBenchSql(archive, u"ANALYZE rt_orders");
}

// The routine calls the run makes, counted through the database call hook.
std::atomic<uint64_t> scan_routine_calls{0};

void CountScanRoutineCall(DatabaseCallPoint point) {
  if (point == DatabaseCallPoint::kRoutineCall) scan_routine_calls.fetch_add(1, std::memory_order_relaxed);
}

double ScanSecondsSince(ScanClock::time_point start) {
  return std::chrono::duration<double>(ScanClock::now() - start).count();
}

// The processor time of the calling thread: the client's share of a side,
// which the machine's load does not stretch as it stretches the wall time.
double ThreadCpuSeconds() {
  timespec now{};
  (void)clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The reference's walk: every entry not beginning with ".", folders
// entered, and for each file the prfindscan look-up, prepared once on the
// connection (as the run keeps it) and executed with the file's name. False
// when a call failed.
bool ReferenceWalk(PGconn* archive, const std::string& folder, const std::string& name, const char* statement,
                   uint64_t& calls) {
  DIR* directory = ::opendir(folder.c_str());
  if (directory == nullptr) return false;
  bool ok = true;
  while (ok) {
    const dirent* entry = ::readdir(directory);
    if (entry == nullptr) break;
    if (entry->d_name[0] == '.') continue;
    if (entry->d_type == DT_DIR) {
      ok = ReferenceWalk(archive, folder + entry->d_name + "/", name + entry->d_name + "/", statement, calls);
      continue;
    }
    const std::string file = name + entry->d_name;
    const char* values[] = {file.c_str()};
    PGresult* result = PQexecPrepared(archive, statement, 1, values, nullptr, nullptr, 0);
    ok = PQresultStatus(result) == PGRES_TUPLES_OK;
    PQclear(result);
    ++calls;
  }
  ::closedir(directory);
  return ok;
}

double ReferenceSeconds(PGconn* archive, uint64_t& calls, double& cpu) {
  // The run's text, "SELECT * FROM prfindscan(?)", with libpq's marker.
  std::string text = NSquemot::ToUtf8(FileStoreRoutine(u"prfindscan")->PostgresCallBatch(1, false));
  const std::size_t marker = text.find('?');
  if (marker == std::string::npos) return -1;
  text.replace(marker, 1, "$1");
  constexpr const char* kStatement = "reference_prfindscan";
  calls = 0;
  const double cpu_start = ThreadCpuSeconds();
  const auto start = ScanClock::now();
  PGresult* prepared = PQprepare(archive, kStatement, text.c_str(), 1, nullptr);
  const bool ready = PQresultStatus(prepared) == PGRES_COMMAND_OK;
  PQclear(prepared);
  if (!ready || !ReferenceWalk(archive, ScanRoot(), kScanPrefix, kStatement, calls)) return -1;
  const double seconds = ScanSecondsSince(start);
  cpu = ThreadCpuSeconds() - cpu_start;
  PQclear(PQexec(archive, "DEALLOCATE reference_prfindscan"));
  return seconds;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void BM_ScanFilesAgainstReference(benchmark::State& state) {
  BenchClusterParams cluster;
  Database main(cluster.params, kScanMain);
  if (!main.IsConnected()) {
    state.SkipWithError("cannot connect through ODBC");
    return;
  }
  const std::string info = LibpqConnInfo(*FindBenchCluster());
  PGconn* archive = PQconnectdb((info + " dbname=" + NSquemot::ToUtf8(kScanArchive)).c_str());
  if (PQstatus(archive) != CONNECTION_OK) {
    state.SkipWithError("cannot connect through libpq");
    PQfinish(archive);
    return;
  }
  bench_support::NullLog log;
  NumberedStoreManager stores(NSquemot::ToUtf16(kScanPrefix), &log);
  std::string path = kScanPrefix;
  // Every file of the store was handed out before the scan.
  if (!stores.LoadStores(main, path, &log) || !stores.SetNextCounters(u"000000001/000000000/000000000")) {
    state.SkipWithError("cannot load the store");
    PQfinish(archive);
    return;
  }
  ScanBenchHost host(cluster.params, stores);
  std::vector<double> runs;
  std::vector<double> references;
  std::vector<double> ratios;
  std::vector<double> run_cpus;
  std::vector<double> reference_cpus;
  uint64_t reference_calls = 0;
  for (auto _ : state) {
    for (int round = 0; round < ScanRounds(); ++round) {
      state.PauseTiming();
      QDomDocument document;
      JobArguments arguments;
      arguments.host = &host;
      arguments.element = document.createElement(QStringLiteral("job"));
      arguments.element.setAttribute(QStringLiteral("test"), QStringLiteral("true"));
      arguments.id = 1;
      arguments.user = kScanBenchUser;
      arguments.type = kJobTypeScanFiles;
      ScanFilesJob job(arguments);
      state.ResumeTiming();
      if (job.IsInvalid()) {
        state.SkipWithError("the job is invalid");
        PQfinish(archive);
        return;
      }
      double reference = 0;
      double reference_cpu = 0;
      if (round % 2 == 0) reference = ReferenceSeconds(archive, reference_calls, reference_cpu);
      scan_routine_calls.store(0, std::memory_order_relaxed);
      SetDatabaseCallHook(&CountScanRoutineCall);
      const double cpu_start = ThreadCpuSeconds();
      const auto start = ScanClock::now();
      const bool done = job.Execute();
      const double run = ScanSecondsSince(start);
      const double run_cpu = ThreadCpuSeconds() - cpu_start;
      SetDatabaseCallHook(nullptr);
      if (round % 2 == 1) reference = ReferenceSeconds(archive, reference_calls, reference_cpu);
      if (!done || reference < 0 || reference_calls != static_cast<uint64_t>(kScanFiles)) {
        state.SkipWithError("the run or the reference failed");
        PQfinish(archive);
        return;
      }
      runs.push_back(run);
      references.push_back(reference);
      run_cpus.push_back(run_cpu);
      reference_cpus.push_back(reference_cpu);
      ratios.push_back(reference / run);
    }
  }
  PQfinish(archive);
  state.counters["run_s"] = Median(runs);
  state.counters["reference_s"] = Median(references);
  state.counters["ratio"] = Median(references) / Median(runs);
  state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
  state.counters["run_cpu_us_per_file"] = Median(run_cpus) * 1e6 / kScanFiles;
  state.counters["reference_cpu_us_per_file"] = Median(reference_cpus) * 1e6 / kScanFiles;
  state.counters["routine_calls_per_file"] =
      static_cast<double>(scan_routine_calls.load(std::memory_order_relaxed)) / kScanFiles;
  for (std::size_t round = 0; round < runs.size(); ++round) {
    state.counters["run_s_" + std::to_string(round)] = runs[round];
    state.counters["reference_s_" + std::to_string(round)] = references[round];
  }
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!vantorel::FindBenchCluster()) return vantorel::ExitWithoutCluster("scan_files_bench");
  if (!vantorel::PrepareProcessOdbcEnvironment()) {
    std::fprintf(stderr, "scan_files_bench: cannot prepare the ODBC environment\n");
    return 1;
  }
  if (!vantorel::PrepareScan()) {
    std::fprintf(stderr, "scan_files_bench: cannot prepare the databases and the files\n");
    vantorel::ReleaseProcessOdbcEnvironment();
    return 1;
  }
  benchmark::RegisterBenchmark("ScanFilesAgainstReference", vantorel::BM_ScanFilesAgainstReference)
      ->Iterations(1)
      ->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(vantorel::ScanRoot());
  vantorel::ReleaseProcessOdbcEnvironment();
  return 0;
}

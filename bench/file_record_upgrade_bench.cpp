// The start-up's record upgrade on the private PostgreSQL cluster, over
// 10 000 files of 64 KiB in a store in the build tree with 4 workers:
// - RegisterPassOverlap: the register pass against its two halves measured
//   alone, the file work (open, read and CRC-64 of the same files on 4
//   threads) and the database work (the same praddstfile calls on one
//   connection); "ratio" is the pass over the longer half (goal: at most
//   1.25), which shows how far the blocks overlap the two.
// - RestPass: the relocating pass over old-style names, files per second and
//   the peak resident growth during the pass; /0 makes each block's copies
//   durable with one syncfs of the store's file system, /1 with an
//   fdatasync of every copy and an fsync of its folder by the worker.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_cluster.h"
#include "database/database.h"
#include "database/odbc/odbc_environment.h"
#include "database/routines/routine_buffers.h"
#include "database/routines/routine_call.h"
#include "definitions/system_procedures/file_store_procedures.h"
#include "filestores/store_manager.h"
#include "foundation/crypto/crc64.h"
#include "foundation/log/general_log.h"
#include "foundation/text/utf.h"
#include "null_log.h"
#include "smoke.h"
#include "sql_functions/file_reference_model.h"
#include "system_procedures/system_procedure_fixture.h"

namespace vantorel {
namespace {

// Times the start-up upgrade of file records on a real PostgreSQL cluster. PrepareUpgrade
// recreates both databases and writes the files before any benchmark runs. The benchmarks then
// share the store under UpgradeRoot, the references in the archive's rt_orders and the rows of
// tblfilestat, which each run empties before the pass it times. RegisterPassOverlap has to come
// first, since it reads the numbered names that RestPass renames; RestPass restores its own
// starting point and so can repeat. The passes get their further connections through
// UpgradeBenchHost.
const int kUpgradeFiles = bench_support::Sized(10000, 40);
constexpr std::size_t kUpgradeFileBytes = std::size_t{64} * 1024;
// Used both for the pass's helpers and for the threads of FileHalf, so the two are compared at
// equal parallelism.
constexpr uint32_t kUpgradeWorkers = 4;
constexpr char16_t kUpgradeMain[] = u"vt_file_record_upgrade_bench";
constexpr char16_t kUpgradeArchive[] = u"vt_file_record_upgrade_bench_arch";

using UpgradeClock = std::chrono::steady_clock;

constexpr char16_t kUpgradeAddOnDdl[] =
    u"CREATE TABLE rt_orders_xc_add (psk bigint PRIMARY KEY, ref varchar(260), typ varchar(16), size numeric(18))";

// The static fixes the path at the first call, so a later change of the current directory does not
// move the store. The trailing slash lets callers append a stored name as it is.
std::string& UpgradeRoot() {
  static std::string root = (std::filesystem::current_path() / "file_record_upgrade_bench_store").string() + "/";
  return root;
}

std::u16string UpgradeNumber(int64_t value) { return NSquemot::ToUtf16(std::to_string(value)); }

// Splits the number by thousands: 1234 gives 000000000/000000001/000000234. The name has 29
// characters, the length the index on tblfilestat cuts to. PrepareUpgrade builds the same form in
// SQL with lpad, so the two have to change together.
std::string UpgradeStoredName(int n) {
  char name[40];
  (void)std::snprintf(name, sizeof name, "000000000/%09d/%09d", n / 1000, n % 1000);
  return name;
}

// Each open call puts a new connection into the caller's slot, which then owns it, and reports
// whether it connected; after a failure the unconnected object stays in the slot. The parameters
// are held by reference, so they have to outlive the store manager that owns this host.
class UpgradeBenchHost final : public StoreUpgradeHost {
 public:
  explicit UpgradeBenchHost(DbConnectParams& params) : params_(params) {}
  bool OpenInstanceDatabases(GeneralLog* /*log*/) override { return true; }
  bool OpenMainConnection(std::unique_ptr<Database>& slot, GeneralLog* /*log*/) override {
    slot = std::make_unique<Database>(params_, kUpgradeMain);
    return slot->IsConnected();
  }
  bool OpenArchiveConnection(std::unique_ptr<Database>& slot, GeneralLog* /*log*/) override {
    slot = std::make_unique<Database>(params_, kUpgradeArchive);
    return slot->IsConnected();
  }
  bool IsStopping() const override { return false; }
  uint32_t HelperThreadCount() const override { return kUpgradeWorkers; }
  bool SameDatabaseServer() const override { return false; }

 private:
  DbConnectParams& params_;
};

// Both databases: the system tables the passes touch, the document tables
// of the file model, and the procedures as the generators write them; the
// files and their references.
bool PrepareUpgrade() {
  BenchClusterParams cluster;
  // Opened without naming either benchmark database, because PostgreSQL refuses to drop the
  // database a session is connected to.
  Database admin(cluster.params, nullptr);
  if (!admin.IsConnected()) return false;
  for (const char16_t* name : {kUpgradeMain, kUpgradeArchive}) {
    (void)RunBenchSql(admin, u"DROP DATABASE IF EXISTS " + std::u16string(name) + u" WITH (FORCE)");
    // The result of the drop is ignored; if the old database is still there, this create fails and
    // ends the preparation. FORCE ends sessions that an interrupted run may have left, which would
    // block the drop.
    if (!RunBenchSql(admin, u"CREATE DATABASE " + std::u16string(name))) return false;
  }
  test_support::SystemProcedureModel model;
  test_support::AddFileTypes(model.test());
  if (!model.Generate(kDialectPostgreSql)) return false;
  Database main(cluster.params, kUpgradeMain);
  Database archive(cluster.params, kUpgradeArchive);
  if (!main.IsConnected() || !archive.IsConnected()) return false;
  // Both databases get the same document tables, but only the archive's rt_orders receives rows
  // further down.
  for (Database* db : {&main, &archive}) {
    for (const char16_t* ddl :
         {u"CREATE TABLE rt_orders (pdk bigint PRIMARY KEY, scan varchar(260), photo varchar(260), scan_size bigint)",
          kUpgradeAddOnDdl,
          u"CREATE TABLE rt_xishd (psk bigint PRIMARY KEY, bkmprp_rfrn varchar(512), bkmprp_type varchar(16))",
          u"CREATE TABLE rt_notes (pdk bigint PRIMARY KEY)",
          u"CREATE TABLE rt_notes_xc_add (psk bigint PRIMARY KEY, ref varchar(260), typ varchar(16))",
          u"CREATE TABLE tblfiles (name varchar(260), uid bigint, dt timestamp, filename varchar(260), sys boolean)"}) {
      if (!RunBenchSql(*db, ddl)) return false;
    }
  }
  // File records and the store list exist only in the main database. The single store has sid 0,
  // the same number DatabaseHalf registers its files under, and its path is the folder the files
  // are written to below.
  if (!RunBenchSql(main,
                   u"CREATE TABLE tblfilestat (name character varying(260) PRIMARY KEY, size bigint NOT NULL, crc "
                   u"bigint NOT NULL, first timestamp NOT NULL, last timestamp NOT NULL, hits bigint NOT NULL, sid "
                   u"bigint NOT NULL, vod bigint NOT NULL, opt boolean, deleted timestamp, prevent timestamp)") ||
      !RunBenchSql(main, u"CREATE INDEX ci_tblfilestat_stem ON tblfilestat (lower(left(name, 29)))") ||
      !RunBenchSql(main,
                   u"CREATE TABLE tblstores (sid bigint PRIMARY KEY, name varchar(128), path varchar(260), crdt "
                   u"timestamp, chdt timestamp, prior bigint, reserve bigint)") ||
      !RunBenchSql(main, u"INSERT INTO tblstores VALUES (0, 'Bench', '" + NSquemot::ToUtf16(UpgradeRoot()) +
                             u"', LOCALTIMESTAMP, LOCALTIMESTAMP, 0, 0)")) {
    return false;
  }
  const test_support::Texts main_texts = model.MainProcedures();
  for (const char16_t* name : {u"praddstfile", u"prdelfiles", u"prgetstores", u"prchngstfilee"}) {
    if (!RunBenchSql(main, test_support::CreateText(main_texts, name))) return false;
  }
  const test_support::Texts archive_texts = model.ArchiveProcedures();
  for (const char16_t* name : {u"prgetstfiles", u"prgetstfilesn", u"prchngstfilee"}) {
    if (!RunBenchSql(archive, test_support::CreateText(archive_texts, name))) return false;
  }
  // generate_series includes both ends, hence the count minus 1. Row 1234 refers to
  // files/000000000/000000001/000000234, which is "files/" before the name UpgradeStoredName
  // gives. The key pdk equals the file number, and RestPass depends on that when it rewrites the
  // references.
  if (!RunBenchSql(archive,
                   u"INSERT INTO rt_orders (pdk, scan) SELECT g, 'files/000000000/' || lpad((g / 1000)::text, "
                   u"9, '0') || '/' || lpad((g % 1000)::text, 9, '0') FROM generate_series(0, " +
                       UpgradeNumber(kUpgradeFiles - 1) + u") g")) {
    return false;
  }
  // Files of an earlier run may still lie here under numbered, relocated or legacy names and would
  // mix with the new ones.
  std::filesystem::remove_all(UpgradeRoot());
  std::string content(kUpgradeFileBytes, '\0');
  for (int n = 0; n < kUpgradeFiles; ++n) {
    const std::filesystem::path path = UpgradeRoot() + UpgradeStoredName(n);
    std::filesystem::create_directories(path.parent_path());
    // Sets one byte in 64, so 1024 bytes of each file, and leaves the rest zero. The cast keeps
    // the low 8 bits of the sum, so contents repeat every 256 files: 0 and 256 are equal.
    for (std::size_t i = 0; i < content.size(); i += 64) content[i] = static_cast<char>(n + i);
    std::ofstream(path, std::ios::binary) << content;
  }
  return true;
}

double SecondsSince(UpgradeClock::time_point start) {
  return std::chrono::duration<double>(UpgradeClock::now() - start).count();
}

// The file half: the same files opened, read and hashed on the workers'
// count of threads, each through a 1 MiB buffer.
double FileHalf() {
  const auto start = UpgradeClock::now();
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < kUpgradeWorkers; ++t) {
    threads.emplace_back([t] {
      // Larger than a 64 KiB file, so a file normally takes one read for its data and a second
      // that returns 0 and ends the loop.
      std::vector<unsigned char> buffer(std::size_t{1} << 20);
      // The threads step through the numbers in strides: with 4 workers, thread 1 takes 1, 5, 9
      // and so on. No file is read twice and the threads need no lock.
      for (int n = static_cast<int>(t); n < kUpgradeFiles; n += static_cast<int>(kUpgradeWorkers)) {
        const int fd = ::open((UpgradeRoot() + UpgradeStoredName(n)).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        uint64_t state = NSquemot::kCrc64Start;
        ssize_t got = 0;
        while ((got = ::read(fd, buffer.data(), buffer.size())) > 0) (void)NSquemot::Crc64(state, buffer.data(), got);
        // Nothing else uses the hash, so without this the compiler could drop the work being
        // measured.
        benchmark::DoNotOptimize(state);
        ::close(fd);
      }
    });
  }
  // The joins lie inside the measured span, so the half lasts as long as its slowest thread.
  for (std::thread& thread : threads) thread.join();
  return SecondsSince(start);
}

// The database half: the same praddstfile calls on one connection.
double DatabaseHalf(Database& main) {
  // The calls start from an empty table, and the clock starts only after the delete. Failure is
  // returned as -1, which no measured duration can be.
  if (!RunBenchSql(main, u"DELETE FROM tblfilestat")) return -1;
  const RoutineDescriptor& routine = *FileStoreRoutine(u"praddstfile");
  const auto start = UpgradeClock::now();
  for (int n = 0; n < kUpgradeFiles; ++n) {
    RoutineTextBuffer name(261);
    name.Set(NSquemot::ToUtf16(UpgradeStoredName(n)));
    RoutineInt64Value size{static_cast<int64_t>(kUpgradeFileBytes)};
    // The file number serves as the CRC. No file is read in this half, so its time is the
    // database's alone.
    RoutineInt64Value crc{n};
    RoutineInt64Value sid{0};
    int32_t status = 0;
    RoutineCall call(main, nullptr, routine);
    // The status is handed over by address and judged only after Finish. A call counts only if
    // both steps succeed and the status is 0.
    if (!call.Start(&status, {name.Argument(), size.Argument(), crc.Argument(), sid.Argument()}) || !call.Finish() ||
        status != 0) {
      return -1;
    }
  }
  return SecondsSince(start);
}

// Takes the peak resident size from the VmHWM line, where "VmHWM:  5120 kB" gives 5120: stol skips
// the blanks and stops at the unit. Returns 0 if the line is absent. The value is a high-water
// mark, so it does not fall when memory is released.
long UpgradePeakKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Runs the two halves and then the pass in each iteration, over the same files. The library's own
// time spans all three and the work between them, so the result is in the counters, which add up
// only the measured spans.
void BM_RegisterPassOverlap(benchmark::State& state) {
  BenchClusterParams cluster;
  Database main(cluster.params, kUpgradeMain);
  Database archive(cluster.params, kUpgradeArchive);
  if (!main.IsConnected() || !archive.IsConnected()) {
    state.SkipWithError("cannot connect through ODBC");
    return;
  }
  bench_support::NullLog log;
  double pass = 0;
  double files = 0;
  double database = 0;
  for (auto _ : state) {
    files += FileHalf();
    const double half = DatabaseHalf(main);
    NumberedStoreManager manager(u"files/", &log);
    manager.set_upgrade_host(std::make_unique<UpgradeBenchHost>(cluster.params));
    std::string path = "files/";
    // A failed half stops here first. The rows DatabaseHalf has just added have to go, so that the
    // pass also starts from an empty table.
    if (half < 0 || !RunBenchSql(main, u"DELETE FROM tblfilestat") || !manager.LoadStores(main, path, &log)) {
      state.SkipWithError("the database half failed");
      return;
    }
    database += half;
    path = "files/";
    const auto start = UpgradeClock::now();
    // The third argument tells the two passes apart: here it is the path's address, while RestPass
    // makes the same call with nullptr.
    if (!manager.UpgradeFileRecords(main, archive, &path, &log, false)) {
      state.SkipWithError("the register pass failed");
      return;
    }
    pass += SecondsSince(start);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["pass_s"] = pass / runs;
  state.counters["files_s"] = files / runs;
  state.counters["database_s"] = database / runs;
  // Both are sums over the same runs, so the number of runs cancels out. With 2 s of file work and
  // 5 s of database work, a pass of 6 s gives 1.2; full overlap would give 1 and none at all 1.4.
  state.counters["ratio"] = pass / std::max(files, database);
}

void BM_RestPass(benchmark::State& state) {
  BenchClusterParams cluster;
  Database main(cluster.params, kUpgradeMain);
  Database archive(cluster.params, kUpgradeArchive);
  if (!main.IsConnected() || !archive.IsConnected()) {
    state.SkipWithError("cannot connect through ODBC");
    return;
  }
  bench_support::NullLog log;
  double seconds = 0;
  long grown = 0;
  for (auto _ : state) {
    // Everything up to ResumeTiming only rebuilds the starting state and stays out of the reported
    // time.
    state.PauseTiming();
    // Old-style names: the numbered files renamed to names of the old
    // layout, their references with them.
    std::filesystem::remove_all(UpgradeRoot() + "legacy");
    std::filesystem::create_directories(UpgradeRoot() + "legacy");
    // A file relocated by an earlier run carries the ".bin" it had.
    int moved = 0;
    for (int n = 0; n < kUpgradeFiles; ++n) {
      for (const char* extension : {"", ".bin"}) {
        const std::string from = UpgradeRoot() + UpgradeStoredName(n) + extension;
        if (!std::filesystem::exists(from)) continue;
        // A rename inside the store moves no data, so the set-up does not depend on the size of
        // the files.
        std::filesystem::rename(from, UpgradeRoot() + "legacy/" + std::to_string(n) + ".bin");
        ++moved;
      }
    }
    // A file missing under both names makes the count fall short. The pass would then handle fewer
    // files than files_per_s is computed from.
    if (moved != kUpgradeFiles) {
      state.SkipWithError("the files are not where the last run left them");
      return;
    }
    // Record and reference have to match the renamed files: row 17 now names files/legacy/17.bin,
    // the new name of file 17. The records of the previous run are dropped.
    if (!RunBenchSql(main, u"DELETE FROM tblfilestat") ||
        !RunBenchSql(archive, u"UPDATE rt_orders SET scan = 'files/legacy/' || pdk || '.bin'")) {
      state.SkipWithError("cannot set the old names");
      return;
    }
    NumberedStoreManager manager(u"files/", &log);
    manager.set_upgrade_host(std::make_unique<UpgradeBenchHost>(cluster.params));
    manager.set_upgrade_sync(state.range(0) == 0 ? UpgradeSync::kFileSystemPerBlock : UpgradeSync::kEachFile);
    std::string path = "files/";
    if (!manager.LoadStores(main, path, &log)) {
      state.SkipWithError("cannot load the store");
      return;
    }
    // Writing 5 makes Linux reset the peak to the current resident size; otherwise an earlier,
    // higher peak would hide the growth of this pass. The temporary stream closes at the end of
    // the statement, so the reset is done before the peak is read.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = UpgradePeakKib();
    state.ResumeTiming();
    const auto start = UpgradeClock::now();
    if (!manager.UpgradeFileRecords(main, archive, nullptr, &log, false)) {
      state.SkipWithError("the rest pass failed");
      return;
    }
    seconds += SecondsSince(start);
    // Keeps the largest growth of any iteration, not a sum.
    grown = std::max(grown, UpgradePeakKib() - before);
  }
  state.counters["files_per_s"] =
      static_cast<double>(kUpgradeFiles) * static_cast<double>(state.iterations()) / seconds;
  state.counters["peak_growth_kib"] = static_cast<double>(grown);
}

}  // namespace
}  // namespace vantorel

// A main of its own is needed because the set-up can fail and has to finish before any benchmark
// starts. Once the ODBC environment is prepared, each way out releases it.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!vantorel::FindBenchCluster()) return vantorel::ExitWithoutCluster("file_record_upgrade_bench");
  if (!vantorel::PrepareProcessOdbcEnvironment()) {
    std::fprintf(stderr, "file_record_upgrade_bench: cannot prepare the ODBC environment\n");
    return 1;
  }
  if (!vantorel::PrepareUpgrade()) {
    std::fprintf(stderr, "file_record_upgrade_bench: cannot prepare the databases and the files\n");
    vantorel::ReleaseProcessOdbcEnvironment();
    return 1;
  }
  // One iteration already covers all the files, so the library is kept from choosing a count
  // itself.
  benchmark::RegisterBenchmark("RegisterPassOverlap", vantorel::BM_RegisterPassOverlap)->Iterations(1)->UseRealTime();
  // Last: it leaves the files under new names.
  benchmark::RegisterBenchmark("RestPass", vantorel::BM_RestPass)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Only the store is removed. The two databases stay behind, and PrepareUpgrade drops them at the
  // next run.
  std::filesystem::remove_all(vantorel::UpgradeRoot());
  vantorel::ReleaseProcessOdbcEnvironment();
  return 0;
}

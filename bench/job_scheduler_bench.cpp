// The job scheduler's hot paths.
//
// LogRun: one job-log row through praddjoblog on the main connection
// against the same row inserted into tbljoblog by libpq's PQexecPrepared,
// in alternating batches of the same run. The counter "ratio" is the
// LogRun time over the libpq time; a real run of an optimised build fails
// above 2.
//
// Insert: one job into a queue of 10, 1 000 or 10 000 jobs and the head
// check of a pass with nothing due, beside a std::multimap keyed by due
// time doing the same (reported, not bounded).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "bench_cluster.h"
#include "database/database.h"
#include "database/odbc/odbc_environment.h"
#include "database/routines/routine_installer.h"
#include "definitions/system_procedures/job_procedures.h"
#include "foundation/log/general_log.h"
#include "job_bench_host.h"
#include "scheduler/job_host.h"
#include "scheduler/job_scheduler.h"
#include "server_core/settings/server_settings.h"
#include "smoke.h"

namespace vantorel {
namespace {

// Times the job log and the job queue, each beside a plain reference doing the same work. Control
// starts in main, which finds the cluster, prepares ODBC, sets the time zone and builds the log
// database before it registers a benchmark. The log benchmark opens two connections to that
// database, one through ODBC for the job and one through libpq, and compares their summed times.
// The queue benchmarks use no database: they fill a queue in advance, then add and remove one job
// per iteration so that its size stays the same.
constexpr double kLogRunBound = 2.0;
constexpr int64_t kJobBenchStart = 1773000000;
constexpr const char16_t* kJobBenchDatabase = u"job_scheduler_bench";
// The seven placeholders pair by position with the values array in BM_LogRunAgainstPrepared, and
// the column list matches the body installed for praddjoblog. The id column is left out, so its
// bigserial default fills it on both sides.
constexpr const char* kJobBenchInsert =
    "INSERT INTO tbljoblog (jid, ord, dt, status, detail, perf, \"out\") VALUES ($1, $2, $3, $4, $5, $6, $7)";

using JobBenchClock = std::chrono::steady_clock;

class JobBenchJob final : public Job {
 public:
  explicit JobBenchJob(JobHost& job_host) : Job(&job_host, nullptr, u"Bench") {}
  [[nodiscard]] bool Execute() override { return true; }
};

// A database of its own with tbljoblog and praddjoblog.
bool MakeJobBenchDatabase() {
  BenchClusterParams cluster;
  Database admin;
  if (!admin.Connect(cluster.params, u"postgres")) return false;
  // Sent from a connection to postgres, since PostgreSQL will not drop the database a session is
  // connected to. FORCE ends sessions still open on an old copy. The two statements go separately
  // because neither may run inside a transaction block.
  if (!RunBenchSql(admin, u"DROP DATABASE IF EXISTS " + std::u16string(kJobBenchDatabase) + u" WITH (FORCE)") ||
      !RunBenchSql(admin, u"CREATE DATABASE " + std::u16string(kJobBenchDatabase))) {
    return false;
  }
  Database db;
  bench_support::JobBenchLog log("job_scheduler_bench");
  // The chain stops at the first failure. The table comes before the routine whose body inserts
  // into it.
  return db.Connect(cluster.params, kJobBenchDatabase) &&
         RunBenchSql(
             db,
             u"CREATE TABLE tbljoblog (id bigserial PRIMARY KEY, jid bigint, ord bigint, dt timestamp, status bigint, "
             u"detail varchar(800), perf timestamp, \"out\" text)") &&
         InstallRoutine(db, &log, AddJobLogRoutine(), u"",
                        u"  INSERT INTO tbljoblog (jid, ord, dt, status, detail, perf, \"out\") VALUES "
                        u"(praddjoblog.jid, praddjoblog.ord, praddjoblog.dt, praddjoblog.status, "
                        u"praddjoblog.detail, praddjoblog.perf, praddjoblog.output);\n",
                        std::u16string(cluster.user));
}

void BM_LogRunAgainstPrepared(benchmark::State& state) {
  BenchClusterParams cluster;
  Database db;
  if (!db.Connect(cluster.params, kJobBenchDatabase)) {
    state.SkipWithError("no ODBC connection");
    return;
  }
  const std::string info = LibpqConnInfo(*FindBenchCluster()) + " dbname=job_scheduler_bench";
  PGconn* connection = PQconnectdb(info.c_str());
  // Null parameter types leave the server to infer them from the target columns. If the connection
  // failed, libpq yields a null result, which PQresultStatus reports as a fatal error and PQclear
  // ignores, so one check covers both calls.
  PGresult* prepared = PQprepare(connection, "row", kJobBenchInsert, 7, nullptr);
  const bool ready = PQstatus(connection) == CONNECTION_OK && PQresultStatus(prepared) == PGRES_COMMAND_OK;
  PQclear(prepared);
  if (!ready) {
    // libpq requires PQfinish even for a connection that never opened, to free its memory.
    PQfinish(connection);
    state.SkipWithError("no libpq connection");
    return;
  }
  bench_support::JobBenchHost host("job_scheduler_bench", kJobBenchStart * 1000 + 250);
  host.database = &db;
  JobBenchJob job(host);
  job.id = 42;
  job.run_number = 3;
  job.next_run = kJobBenchStart;
  const int batch = bench_support::Sized(200, 5);
  // Text-form parameters for the same moment the job is given: 1773000000 is 20:00 UTC on
  // 2026-03-08, so 21:00 in Prague, and the host's extra 250 ms appears as .250. The null pointer
  // sends SQL NULL for the last column.
  const char* values[7] = {"42", "3", "2026-03-08 21:00:00", "0", "1000:Hotovo", "2026-03-08 21:00:00.250", nullptr};
  JobBenchClock::duration ours{};
  JobBenchClock::duration theirs{};
  for (auto _ : state) {
    auto start = JobBenchClock::now();
    for (int i = 0; i < batch; ++i) {
      if (!job.LogRun(kJobLogSucceeded, "1000:Hotovo", std::nullopt)) state.SkipWithError("LogRun failed");
    }
    ours += JobBenchClock::now() - start;
    start = JobBenchClock::now();
    for (int i = 0; i < batch; ++i) {
      PGresult* result = PQexecPrepared(connection, "row", 7, values, nullptr, nullptr, 0);
      if (PQresultStatus(result) != PGRES_COMMAND_OK) state.SkipWithError("PQexecPrepared failed");
      PQclear(result);
    }
    theirs += JobBenchClock::now() - start;
  }
  PQfinish(connection);
  // Both sums cover the same number of rows, so the batch size cancels out. With 5 iterations of
  // 200 rows, each side has written 1000.
  const double ratio = std::chrono::duration<double>(ours) / std::chrono::duration<double>(theirs);
  state.counters["ratio"] = ratio;
  state.counters["logrun_us"] = std::chrono::duration<double, std::micro>(ours).count() /
                                static_cast<double>(state.iterations() * static_cast<uint64_t>(batch));
  if (bench_support::kJobBenchBoundApplies && !bench_support::SmokeRun() && ratio > kLogRunBound) {
    state.SkipWithError("LogRun costs more than twice the prepared insert");
  }
}

// The queue of `state.range(0)` jobs due one second apart; each iteration
// inserts a job in the middle, checks the head as a pass with nothing due
// does, and takes the job out again.
void BM_InsertAndHeadCheck(benchmark::State& state) {
  const auto queued = static_cast<int64_t>(state.range(0));
  bench_support::JobBenchHost host("job_scheduler_bench", kJobBenchStart * 1000 + 250);
  // Declared after the host, so the scheduler and its jobs are destroyed while the host still
  // exists.
  JobScheduler scheduler(host);
  for (int64_t i = 0; i < queued; ++i) {
    auto job = std::make_unique<JobBenchJob>(host);
    job->id = i + 1;
    job->next_run = kJobBenchStart + 10 + i;
    scheduler.Insert(std::move(job), false);
  }
  for (auto _ : state) {
    auto job = std::make_unique<JobBenchJob>(host);
    job->id = queued + 1;
    // With 10 jobs queued, their due times are start + 10 to start + 19 and the new one gets start
    // + 15, equal to a job already there. Its id, 11, is unused, so the delete below can tell the
    // two apart.
    job->next_run = kJobBenchStart + 10 + queued / 2;
    scheduler.Insert(std::move(job), false);
    // The pass runs at the start time, 10 seconds before the earliest job is due, so nothing is
    // executed.
    benchmark::DoNotOptimize(scheduler.RunDueJobs(false, kJobBenchStart));
    if (!scheduler.DeleteJob(queued + 1, nullptr, nullptr)) state.SkipWithError("the job did not go");
  }
}

void BM_MultimapInsertAndHeadCheck(benchmark::State& state) {
  const auto queued = static_cast<int64_t>(state.range(0));
  bench_support::JobBenchHost host("job_scheduler_bench", kJobBenchStart * 1000 + 250);
  std::multimap<int64_t, std::unique_ptr<Job>> queue;
  for (int64_t i = 0; i < queued; ++i) {
    auto job = std::make_unique<JobBenchJob>(host);
    job->next_run = kJobBenchStart + 10 + i;
    // std::move only casts here, so reading next_run in the same call does not depend on argument
    // order.
    queue.emplace(job->next_run, std::move(job));
  }
  for (auto _ : state) {
    auto job = std::make_unique<JobBenchJob>(host);
    job->next_run = kJobBenchStart + 10 + queued / 2;
    const auto placed = queue.emplace(job->next_run, std::move(job));
    benchmark::DoNotOptimize(queue.begin()->first - kJobBenchStart);
    // Erasing by iterator removes just the new entry. Erasing by key would also take the queued
    // job that shares its due time.
    queue.erase(placed);
  }
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!vantorel::FindBenchCluster()) return vantorel::ExitWithoutCluster("job_scheduler_bench");
  if (!vantorel::PrepareProcessOdbcEnvironment()) {
    std::fprintf(stderr, "job_scheduler_bench: cannot prepare the ODBC environment\n");
    return 1;
  }
  setenv("TZ", "Europe/Prague", 1);
  tzset();
  if (!vantorel::MakeJobBenchDatabase()) {
    std::fprintf(stderr, "job_scheduler_bench: cannot make the job-log database\n");
    return 1;
  }
  const int rounds = bench_support::Sized(5, 1);
  // Real time counts the wait for the server, which this process's CPU time would miss. The fixed
  // iteration count keeps the library from making trial runs to size the benchmark.
  benchmark::RegisterBenchmark("LogRunAgainstPrepared", vantorel::BM_LogRunAgainstPrepared)
      ->Iterations(rounds)
      ->UseRealTime();
  for (const int64_t size : {10, 1000, 10000}) {
    benchmark::RegisterBenchmark("InsertAndHeadCheck", vantorel::BM_InsertAndHeadCheck)->Arg(size);
    benchmark::RegisterBenchmark("MultimapInsertAndHeadCheck", vantorel::BM_MultimapInsertAndHeadCheck)->Arg(size);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Comes after the benchmarks have returned and their local Database objects are gone.
  vantorel::ReleaseProcessOdbcEnvironment();
  return 0;
}

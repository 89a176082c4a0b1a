// Loading stored jobs: JobScheduler::LoadJobs of 10 000 rows of the job
// table (half of them with a job-log row) through prloadjobs on the ODBC
// connection, against a reference that reads the same rows through libpq
// and parses each job element with QDomDocument::setContent, measured in
// alternating rounds of the same run. The counter "ratio" is the load's
// time over the reference's; a real run of an optimised build fails above
// 1.5.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <QByteArray>
#include <QDomDocument>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "bench_cluster.h"
#include "database/database.h"
#include "database/odbc/odbc_environment.h"
#include "database/routines/routine_installer.h"
#include "definitions/system_procedures/job_procedures.h"
#include "foundation/log/general_log.h"
#include "foundation/text/utf.h"
#include "job_bench_host.h"
#include "scheduler/job_host.h"
#include "scheduler/job_scheduler.h"
#include "server_core/settings/server_settings.h"
#include "smoke.h"

namespace vantorel {
namespace {

// main creates a database of generated jobs, then runs one benchmark that times
// JobScheduler::LoadJobs and the libpq reference one after the other in each iteration. Both sides
// read through the same query text: the installed routine opens it as its second result set, and
// the reference sends it directly. The row count passes from main both to the generator and to the
// benchmark, which checks it on both sides, so neither can look fast by reading less. The summed
// times give the ratio that is held against the bound.
constexpr double kLoadBound = 1.5;
// In seconds; the host takes milliseconds, hence the factor 1000 there. In the time zone main
// sets, this is 21:00 on the evening before the first generated start, which is at 00:01, so no
// job is due yet.
constexpr int64_t kLoadBenchStart = 1773000000;
// The libpq connection string in the benchmark spells this name again, so both must change
// together.
constexpr const char16_t* kLoadBenchDatabase = u"job_load_bench";
// The rows prloadjobs answers, as one query.
constexpr const char* kLoadBenchQuery =
    "SELECT j.id, j.uid, j.impuid, j.type, j.start, j.name, j.count, jl.status, jl.dt, j.data FROM tbljobs j "
    "LEFT JOIN tbljoblog jl ON jl.id = (SELECT max(l.id) FROM tbljoblog l WHERE l.jid = j.id) WHERE j.deleted = "
    "false";

using LoadBenchClock = std::chrono::steady_clock;

// A kind that takes the loaded values and the element as every kind's
// constructor starts, without the owner's rights (the bench has no users).
class LoadBenchJob final : public Job {
 public:
  // Copies the loaded values one by one, because the base constructor is given just the host, the
  // scheduler and the name. A row without a usable element arrives as a null element and makes the
  // job invalid.
  explicit LoadBenchJob(const JobArguments& arguments) : Job(arguments.host, arguments.scheduler, arguments.name) {
    id = arguments.id;
    user = arguments.user;
    type = arguments.type;
    next_run = arguments.next_run;
    run_number = arguments.run_number;
    if (arguments.element.isNull()) SetState(kJobInvalid);
    SaveConstructed(arguments);
  }
  // The benchmark loads jobs and counts them but does not run them, so this has no work to do.
  [[nodiscard]] bool Execute() override { return true; }
  // Has the plain function form that the scheduler's factory registers, so that LoadJobs can
  // create this kind.
  static std::unique_ptr<Job> Make(const JobArguments& arguments) { return std::make_unique<LoadBenchJob>(arguments); }
};

// A database of its own with the two tables, prloadjobs and the rows.
bool MakeLoadBenchDatabase(int64_t rows) {
  // The administrative connection goes to the "postgres" database, since PostgreSQL cannot drop
  // the database a session is connected to. FORCE ends sessions left over from an earlier run,
  // whose database is still there because main does not drop it.
  BenchClusterParams cluster;
  Database admin;
  if (!admin.Connect(cluster.params, u"postgres")) return false;
  if (!RunBenchSql(admin, u"DROP DATABASE IF EXISTS " + std::u16string(kLoadBenchDatabase) + u" WITH (FORCE)") ||
      !RunBenchSql(admin, u"CREATE DATABASE " + std::u16string(kLoadBenchDatabase))) {
    return false;
  }
  Database db;
  bench_support::JobBenchLog log("job_load_bench");
  const std::u16string count = NSquemot::ToUtf16(std::to_string(rows));
  // Each step runs only if the one before succeeded. The log rows use a series with step 2, so
  // jobs 1, 3, 5 and so on get one: 5 000 of 10 000. The left join still returns the others, with
  // a null status. The index serves the search for each job's newest log row, and ANALYZE gives
  // the planner statistics before anything is timed. The routine comes last, as it reads both
  // tables; its first result set is the highest job id.
  return db.Connect(cluster.params, kLoadBenchDatabase) &&
         RunBenchSql(db,
                     u"CREATE TABLE tbljobs (id bigint PRIMARY KEY, uid bigint, impuid bigint, type bigint, start "
                     u"timestamp, deleted boolean, name varchar(128), count bigint, data text, dt timestamp)") &&
         RunBenchSql(db,
                     u"CREATE TABLE tbljoblog (id bigserial PRIMARY KEY, jid bigint, ord bigint, dt timestamp, "
                     u"status bigint, detail varchar(800), perf timestamp, \"out\" text)") &&
         RunBenchSql(db, u"CREATE INDEX tbljoblog_jid ON tbljoblog (jid)") &&
         RunBenchSql(db,
                     u"INSERT INTO tbljobs SELECT g, 7, NULL, 7, timestamp '2026-03-09 00:00:00' + g * interval "
                     u"'1 minute', false, 'Job ' || g, 1, '<do-request repeat=\"daily\" when-paused=\"true\" "
                     u"db-log=\"true\"><send-request url=\"https://example.org/api/' || g || '\" "
                     u"method=\"POST\"><header name=\"Accept\">application/json</header></send-request>"
                     u"</do-request>', now() FROM generate_series(1, " +
                         count + u") g") &&
         RunBenchSql(db,
                     u"INSERT INTO tbljoblog (jid, ord, dt, status, detail, perf, \"out\") SELECT g, 1, "
                     u"timestamp '2026-03-08 00:00:00', g % 3, NULL, NULL, NULL FROM generate_series(1, " +
                         count + u", 2) g") &&
         RunBenchSql(db, u"ANALYZE") &&
         InstallRoutine(db, &log, LoadJobsRoutine(), u"",
                        u"  OPEN set_1 FOR SELECT max(j.id) FROM tbljobs j;\n  OPEN set_2 FOR " +
                            NSquemot::ToUtf16(kLoadBenchQuery) + u";\n",
                        std::u16string(cluster.user));
}

void BM_LoadJobsAgainstLibpq(benchmark::State& state) {
  // Must equal the number of rows the database was filled with, because the checks of both sides
  // compare against it.
  const int64_t rows = state.range(0);
  BenchClusterParams cluster;
  Database db;
  if (!db.Connect(cluster.params, kLoadBenchDatabase)) {
    state.SkipWithError("no ODBC connection");
    return;
  }
  const std::string info = LibpqConnInfo(*FindBenchCluster()) + " dbname=job_load_bench";
  PGconn* connection = PQconnectdb(info.c_str());
  if (PQstatus(connection) != CONNECTION_OK) {
    PQfinish(connection);
    state.SkipWithError("no libpq connection");
    return;
  }
  bench_support::JobBenchHost host("job_load_bench", kLoadBenchStart * 1000);
  // The base host has no connection of its own and returns this pointer. db is declared before the
  // host and the scheduler, so it outlives them.
  host.database = &db;
  JobScheduler scheduler(host);
  if (!scheduler.factory().Register(kJobTypeRequest, &LoadBenchJob::Make)) state.SkipWithError("no kind");
  LoadBenchClock::duration ours{};
  LoadBenchClock::duration theirs{};
  // Both sides run in every round, so a slow phase of the machine weighs on both and largely
  // cancels out in the ratio.
  for (auto _ : state) {
    auto start = LoadBenchClock::now();
    // The count is checked after each load on the same scheduler, so a reload has to replace the
    // jobs: adding to them would give 20 000 in the second round of 10 000 rows.
    if (!scheduler.LoadJobs() || scheduler.JobCount() != static_cast<uint32_t>(rows)) {
      state.SkipWithError("LoadJobs failed");
    }
    ours += LoadBenchClock::now() - start;
    start = LoadBenchClock::now();
    PGresult* result = PQexec(connection, kLoadBenchQuery);
    // Stays 0 when the query fails, so the comparison after the timing reports that case as well.
    int parsed = 0;
    if (PQresultStatus(result) == PGRES_TUPLES_OK) {
      const int count = PQntuples(result);
      for (int row = 0; row < count; ++row) {
        QDomDocument document;
        // Column 9, counted from 0, is j.data, the last of the ten in the query; a column added
        // before it shifts this number.
        const char* data = PQgetvalue(result, row, 9);
        // fromRawData wraps the bytes without copying them. They belong to the result, so PQclear
        // has to wait until the last row is parsed.
        if (document.setContent(QByteArray::fromRawData(data, PQgetlength(result, row, 9)))) ++parsed;
      }
    }
    PQclear(result);
    theirs += LoadBenchClock::now() - start;
    if (parsed != rows) state.SkipWithError("the reference read fewer rows");
  }
  PQfinish(connection);
  scheduler.Clear(false);
  // A ratio of the summed times, not a mean of the ratios per round: 600 ms against 500 ms in
  // total gives 1.2, and longer rounds weigh more.
  const double ratio = std::chrono::duration<double>(ours) / std::chrono::duration<double>(theirs);
  const double load_ms =
      std::chrono::duration<double, std::milli>(ours).count() / static_cast<double>(state.iterations());
  const double reference_ms =
      std::chrono::duration<double, std::milli>(theirs).count() / static_cast<double>(state.iterations());
  state.counters["ratio"] = ratio;
  state.counters["load_ms"] = load_ms;
  state.counters["reference_ms"] = reference_ms;
  // Unoptimised, sanitized and smoke runs still report their counters but are not judged, since
  // their times say little about the real cost. At 160 ms against 100 ms the ratio is 1.6 and the
  // run is marked as failed.
  if (bench_support::kJobBenchBoundApplies && !bench_support::SmokeRun() && ratio > kLoadBound) {
    // An error hides the counters: the message carries the figures.
    const std::string error = "LoadJobs costs " + std::to_string(ratio) + " times the reference (load " +
                              std::to_string(load_ms) + " ms, reference " + std::to_string(reference_ms) +
                              " ms), more than 1.5";
    state.SkipWithError(error.c_str());
  }
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!vantorel::FindBenchCluster()) return vantorel::ExitWithoutCluster("job_load_bench");
  if (!vantorel::PrepareProcessOdbcEnvironment()) {
    std::fprintf(stderr, "job_load_bench: cannot prepare the ODBC environment\n");
    return 1;
  }
  // Fixes the zone for local time conversions in this process, so the results do not depend on the
  // machine's setting. tzset makes the C library take up the new value, and both calls come before
  // any job is loaded.
  setenv("TZ", "Europe/Prague", 1);
  tzset();
  const int64_t rows = bench_support::Sized<int64_t>(10000, 100);
  if (!vantorel::MakeLoadBenchDatabase(rows)) {
    std::fprintf(stderr, "job_load_bench: cannot make the job database\n");
    return 1;
  }
  // Registered at run time because the row count is known only now; the same value filled the
  // table. Real time is needed since the server's share of the work does not appear in this
  // process's CPU time.
  benchmark::RegisterBenchmark("LoadJobsAgainstLibpq", vantorel::BM_LoadJobsAgainstLibpq)
      ->Arg(rows)
      ->Iterations(bench_support::Sized(5, 1))
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Comes after the runs, when the benchmark's own ODBC connection has already been closed on
  // leaving its function.
  vantorel::ReleaseProcessOdbcEnvironment();
  return 0;
}

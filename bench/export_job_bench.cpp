// The export job on the private PostgreSQL cluster: one run writes the
// 100 000 rows of a five-column table, selected on a role login, as a file
// beneath the export folder, without a stylesheet and with one that writes
// them as CSV text; against psql's \copy of the same SELECT into a file,
// the tool a site would reach for instead. Every run selects afresh (the
// query-result cache is emptied after it). Each benchmark is one run of
// scripts/lib/bench_ratios.py's interleaved pairs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <shared_mutex>
#include <string>

#include "actions/sql_query/sql_query_writer.h"
#include "bench_cluster.h"
#include "bench_role_queries.h"
#include "database/database.h"
#include "database/odbc/odbc_environment.h"
#include "foundation/text/utf.h"
#include "job_bench_host.h"
#include "scheduler/export_job.h"
#include "scheduler/export_job_host.h"
#include "smoke.h"
#include "support/null_transform_services.h"
#include "user_fakes.h"
#include "users/user_entry.h"
#include "users/user_manager.h"

namespace vantorel {
namespace {

constexpr char16_t kDatabase[] = u"export_job_bench";
// This one text goes unescaped into the XML of the export element and into a double-quoted shell
// argument, so it has to stay free of characters that are special in either. It is also part of
// the cache key in RunExport.
constexpr char kSelect[] = "SELECT a, b, c, d, e FROM rt_export ORDER BY a";
constexpr int64_t kBenchUser = 1;

int64_t RowCount() { return bench_support::Sized<int64_t>(100000, 100); }

// Stops at the first step that fails and returns false; main then drops whatever was made. The
// role login has to exist before the GRANT names it.
bool PrepareDatabase() {
  if (!CreateFreshBenchDatabase(kDatabase) || !EnsureBenchRoleLogin()) return false;
  BenchClusterParams cluster;
  const std::u16string login(kBenchRoleLogin);
  Database db;
  if (!db.Connect(cluster.params, kDatabase)) return false;
  const std::u16string rows = NSquemot::ToUtf16(std::to_string(RowCount()));
  // Every column is computed from g, so each run has the same rows: g = 1001 gives 'row 1001', c =
  // 1, d = 2024-01-01 16:41 and e = 143. ANALYZE comes last so that the planner's statistics
  // describe the filled table.
  return RunBenchSql(db, u"CREATE TABLE rt_export (a bigint PRIMARY KEY, b text, c integer, d timestamp, e numeric)") &&
         RunBenchSql(db,
                     u"INSERT INTO rt_export SELECT g, 'row ' || g, g % 1000, timestamp '2024-01-01' + g * "
                     u"interval '1 minute', g / 7.0 FROM generate_series(1, " +
                         rows + u") g") &&
         RunBenchSql(db, u"GRANT SELECT ON rt_export TO " + login) && RunBenchSql(db, u"ANALYZE rt_export");
}

// The instance as the export job sees it: a user with the export right in
// role 1, an export folder of its own, the writer above.
class ExportBenchHost final : public bench_support::JobBenchHost, public ExportJobHost {
 public:
  explicit ExportBenchHost(const std::string& folder)
      : JobBenchHost("export_job_bench", 1700000000000), users_(user_context_) {
    settings().export_dir = NSquemot::ToUtf16(folder);
    std::unique_ptr<UserTable> table = test_support::BuiltTable({test_support::HandRow(kBenchUser, u"bench", 1)});
    // The first slot belongs to role 1, the role given to the user's row above. The right is set
    // before the move below, which leaves `table` empty.
    table->columns().rights[kRightExport][0] = 1;
    users_.ReplaceTable(std::move(table));
  }
  // These accessors hand out addresses of members, so the host has to outlive the job that uses
  // them; RunExport declares the host first for that reason.
  UserManager* Users() override { return &users_; }
  ExportJobHost* Exports() override { return this; }
  std::shared_mutex* StartupLock() override { return &startup_; }
  SqlQueryWriter* QueryWriter() override { return &writer_; }

  BenchRoleQueries& queries() { return queries_; }

 private:
  // Members are built in the order of declaration: the context has to stand before users_, and
  // queries_ and statistics_ before writer_, because each is passed to the later one's
  // constructor.
  test_support::FakeUserContext user_context_;
  UserManager users_;
  std::shared_mutex startup_;
  BenchRoleQueries queries_{kDatabase, uint64_t{1} << 31, false};
  test_support::NullTransformServices statistics_;
  SqlQueryWriter writer_{queries_, statistics_};
};

// An unset and an empty TMPDIR both fall back to /tmp. The process id keeps simultaneous runs
// apart: process 4321 gets /tmp/export_job_bench.4321.
std::string BenchFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string folder =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/export_job_bench." + std::to_string(::getpid());
  std::filesystem::create_directories(folder);
  return folder;
}

// The folder is made on the first call and the same path is returned afterwards, so both export
// benchmarks, the psql one and the removal in main agree on it.
const std::string& Folder() {
  static const std::string folder = BenchFolder();
  return folder;
}

// Wraps the SELECT and the optional stylesheet in one do-export element, builds a single job from
// it and executes that job once per iteration. Only the execution and the cache removal are inside
// the timed loop.
void RunExport(benchmark::State& state, const std::string& stylesheet) {
  ExportBenchHost host(Folder());
  const std::string element = "<do-export file-caption=\"Bench\" file-ext=\"out\"><sql-query><select>" +
                              std::string(kSelect) + "</select></sql-query>" + stylesheet + "</do-export>";
  const std::unique_ptr<ExportJob> job =
      bench_support::MakeBenchJob<ExportJob>(state, host, element, kBenchUser, u"Bench", kJobTypeExport);
  if (job == nullptr) return;
  // The key has to equal the one the result was cached under, including the appended FOR XML RAW.
  // With any other key nothing would be removed, and the next iteration could be answered without
  // a SELECT.
  const QueryKey key{kBenchUser, 1, NSquemot::ToUtf16(kSelect) + u" FOR XML RAW"};
  // The name is the element's file-caption and file-ext joined, so a change to either has to be
  // repeated here.
  const std::string file = Folder() + "/Bench.out";
  for (auto _ : state) {
    if (!job->Execute()) {
      state.SkipWithError("the export failed");
      break;
    }
    (void)host.queries().QueryResults().Remove(key);
  }
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(file));
}

void BM_ExportJobXml(benchmark::State& state) { RunExport(state, ""); }

// Each row element becomes one line of its five attributes joined by semicolons, with the
// character reference for 10 supplying the line feed. The row with a = 7 starts as 7;row 7;7; and
// goes on with d and e.
void BM_ExportJobCsvStylesheet(benchmark::State& state) {
  RunExport(state,
            "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
            "<xsl:output method=\"text\"/><xsl:template match=\"/\"><xsl:for-each select=\"//row\">"
            "<xsl:value-of select=\"concat(@a, ';', @b, ';', @c, ';', @d, ';', @e, '&#10;')\"/>"
            "</xsl:for-each></xsl:template></xsl:stylesheet>");
}

// psql's \copy of the same SELECT into a file, as the role's login.
void BM_PsqlCopy(benchmark::State& state) {
  // The dereference relies on main, which returns before registering any benchmark when there is
  // no cluster.
  const BenchCluster& cluster = *FindBenchCluster();
  const std::string file = Folder() + "/copy.csv";
  // The command passes through a shell: the double quotes keep the \copy text one argument, and
  // the backslash before the c survives them. -X keeps a user's psqlrc from influencing the run.
  const std::string command = "PGPASSWORD='" + NSquemot::ToUtf8(kBenchRolePassword) + "' psql -q -X -h " +
                              cluster.host + " -p " + cluster.port + " -U " + NSquemot::ToUtf8(kBenchRoleLogin) +
                              " -d " + NSquemot::ToUtf8(kDatabase) + " -c \"\\copy (" + kSelect + ") TO '" + file +
                              "' WITH (FORMAT csv)\"";
  for (auto _ : state) {
    // Each iteration includes starting the shell and psql and logging in, not just the copy.
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("psql failed");
      break;
    }
  }
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(file));
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!vantorel::FindBenchCluster()) return vantorel::ExitWithoutCluster("export_job_bench");
  if (!vantorel::PrepareProcessOdbcEnvironment()) {
    std::fprintf(stderr, "export_job_bench: cannot prepare the ODBC environment\n");
    return 1;
  }
  // A failed preparation may already have created the database, so it is dropped here too, before
  // the ODBC environment is released.
  if (!vantorel::PrepareDatabase()) {
    std::fprintf(stderr, "export_job_bench: cannot prepare the database\n");
    vantorel::DropBenchDatabase(vantorel::kDatabase);
    vantorel::ReleaseProcessOdbcEnvironment();
    return 1;
  }
  // The count is fixed, so the library does not repeat these long runs to find one of its own.
  const int64_t iterations = bench_support::Sized<int64_t>(5, 1);
  for (const auto& [name, function] : {std::pair{"BM_ExportJobXml", &vantorel::BM_ExportJobXml},
                                       std::pair{"BM_ExportJobCsvStylesheet", &vantorel::BM_ExportJobCsvStylesheet},
                                       std::pair{"BM_PsqlCopy", &vantorel::BM_PsqlCopy}}) {
    // Wall-clock time is needed because much of the work happens in the server and in the psql
    // child, which this thread's CPU time leaves out.
    benchmark::RegisterBenchmark(name, function)->Iterations(iterations)->UseRealTime()->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The folder is shared by all three benchmarks, so it can go only after the last of them has
  // run.
  std::filesystem::remove_all(vantorel::Folder());
  vantorel::DropBenchDatabase(vantorel::kDatabase);
  vantorel::ReleaseProcessOdbcEnvironment();
  return 0;
}

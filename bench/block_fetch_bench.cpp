// Reading 1000 rows of one integer column on the private PostgreSQL cluster:
// one EFetch of the whole block against 1000 single-row Fetch calls. The
// driver holds the whole result after the execute, so the timed part is the
// client-side fetch path alone; the execute runs with the timer paused.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "database/database.h"
#include "foundation/text/utf.h"
#include "smoke.h"

namespace vantorel {
namespace {

// Times two ways of fetching the same result through ODBC. One function serves both, and the
// benchmark's argument picks the block or the row-by-row path. Each run opens its own connection
// from environment variables, so main prepares the process's ODBC environment before any run and
// releases it after the last.
constexpr uint32_t kRows = 1000;
// The 1000 here must match kRows, or each run stops with a wrong row count.
constexpr char16_t kQuery[] = u"SELECT g FROM generate_series(1, 1000) g";

std::string Env(const char* name) {
  // An unset variable becomes an empty string, since building a std::string from a null pointer is
  // undefined.
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool Connect(Database& db, DbConnectParams& params, const std::u16string& dsn, const std::u16string& user,
             const std::u16string& password) {
  params.Set(dsn.c_str(), nullptr, user.c_str(), password.c_str());
  return db.Connect(params, u"postgres");
}

void BM_BlockFetch(benchmark::State& state) {
  const std::u16string dsn = NSquemot::ToUtf16(Env("VANTOREL_PG_DSN"));
  const std::u16string user = NSquemot::ToUtf16(Env("VANTOREL_PG_USER"));
  const std::u16string password = NSquemot::ToUtf16(Env("VANTOREL_PG_PASSWORD"));
  DbConnectParams params(DbConnectParams::kFallBackToSystemDatabase, u"");
  Database db;
  if (!Connect(db, params, dsn, user, password)) {
    state.SkipWithError("cannot connect through ODBC");
    return;
  }
  const bool block = state.range(0) != 0;
  // The three arrays and the row count given to the driver share one size, 1000 or 1, so a fetch
  // cannot write past the bound buffers.
  std::vector<SQLINTEGER> values(block ? kRows : 1);
  std::vector<SQLLEN> indicators(values.size());
  std::vector<SQLUSMALLINT> status(values.size());
  SQLULEN fetched = 0;
  if (!db.SetRowCount(nullptr, static_cast<uint32_t>(values.size()))) {
    state.SkipWithError("SetRowCount failed");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    // The previous iteration leaves its cursor open, and ODBC refuses to execute on a statement
    // with an open cursor, so closing comes first.
    const bool executed = db.CloseCursor(nullptr) && db.ExecDirect(nullptr, kQuery) &&
                          db.BindCol(nullptr, 1, SQL_C_SLONG, values.data(), sizeof(SQLINTEGER), indicators.data());
    state.ResumeTiming();
    if (!executed) {
      state.SkipWithError("query failed");
      break;
    }
    uint32_t rows = 0;
    // The row-by-row path makes 1001 calls for 1000 rows, the last one returning false to end the
    // loop. A failed fetch on either path leaves too few rows and is caught by the check below.
    if (block) {
      if (db.EFetch(nullptr, 0, &fetched, status.data())) rows = static_cast<uint32_t>(fetched);
    } else {
      while (db.Fetch(nullptr)) ++rows;
    }
    if (rows != kRows) {
      state.SkipWithError("wrong row count");
      break;
    }
    benchmark::DoNotOptimize(values.data());
  }
  // Counts rows, not fetch calls, so both paths' rates compare directly: 500 iterations give
  // 500000 items.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (vantorel::Env("VANTOREL_PG_DSN").empty()) {
    std::fprintf(stderr, "block_fetch_bench: no PostgreSQL test cluster (run scripts/bench.sh)\n");
    // Without a cluster the program exits with success, except where CI is "true", so that a
    // missing cluster fails there.
    return vantorel::Env("CI") == "true" ? 1 : 0;
  }
  if (!vantorel::PrepareProcessOdbcEnvironment()) {
    std::fprintf(stderr, "block_fetch_bench: cannot prepare the ODBC environment\n");
    return 1;
  }
  // A smoke run fetches the block twice each way.
  const int iterations = bench_support::Sized(500, 2);
  benchmark::RegisterBenchmark("EFetch1000Rows", vantorel::BM_BlockFetch)->Arg(1)->Iterations(iterations);
  benchmark::RegisterBenchmark("Fetch1000RowsOneByOne", vantorel::BM_BlockFetch)->Arg(0)->Iterations(iterations);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vantorel::ReleaseProcessOdbcEnvironment();
  return 0;
}

// The start-up's load of the statistics ring on the private PostgreSQL
// cluster: 840 stored hours, each with 50 document-type rows, read by
// Statistics::Load through the statistics procedures, against Reference,
// which reads the same rows with plain prepared SELECTs on the same
// connection, hour by hour, into the same kind of buffers (the goal: at most
// two times).
#include <benchmark/benchmark.h>
#include <sqlext.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "bench_cluster.h"
#include "database/database.h"
#include "database/odbc/odbc_environment.h"
#include "database/statements/constant_sql.h"
#include "database/statements/statement_parameter.h"
#include "definitions/system_procedures/statistics_procedures.h"
#include "foundation/text/utf.h"
#include "foundation/time/hour_stamp.h"
#include "smoke.h"
#include "statistics/statistics.h"
#include "statistics_fakes.h"
#include "system_procedures/system_procedure_fixture.h"

namespace vantorel {
namespace {

// Stores hours of statistics in a fresh database and then times two ways of reading them back. The
// steps depend on their order: main needs a cluster and a prepared ODBC environment before the
// tables, rows and procedures can be made, and the database is dropped after both benchmarks have
// run. Each benchmark opens its own connection, and after its loop checks what it read, so a quick
// run over missing rows is reported as an error. Rows and lookups meet through LoadBenchKey, which
// derives hour keys from one fixed clock.
constexpr char16_t kLoadBenchDatabase[] = u"vt_statistics_load_bench";
const int kLoadBenchTypes = bench_support::Sized(50, 2);
const int kLoadBenchHours = bench_support::Sized(840, 3);
// 2026-12-13 13:00 UTC.
constexpr std::time_t kLoadBenchNow = 1797166800;

std::u16string Decimal(int64_t value) { return NSquemot::ToUtf16(std::to_string(value)); }

// The key of the hour `hours_ago` before the bench's clock.
int64_t LoadBenchKey(int hours_ago) {
  // The key comes from local time, so it depends on the process's time zone. Storing and reading
  // happen in the same process, which keeps both sides on the same keys.
  std::tm local{};
  (void)localtime_r(&kLoadBenchNow, &local);
  // The offset is narrowed to 16 bits; the largest one used with 840 hours is 839, well inside
  // that range.
  return static_cast<int64_t>(
      NSquemot::AddHoursToHourStamp(NSquemot::MakeHourStamp(&local), static_cast<int16_t>(-hours_ago)));
}

// The table of a get procedure's columns after its id, as the schema types
// them.
std::u16string DetailTable(std::u16string_view table, const RoutineDescriptor& get, std::u16string_view key) {
  // Column names and their order come from the procedure's own result set, so the positional
  // INSERT and the SELECTs follow the same layout. A key argument of "id, doc" ends the statement
  // with PRIMARY KEY (id, doc).
  std::u16string ddl = u"CREATE TABLE " + std::u16string(table) + u" (id bigint NOT NULL";
  for (const ResultColumn& column : get.result_sets.at(0).columns) {
    ddl += u", " + column.name + (column.type == RoutineType::kText ? u" varchar(128)" : u" bigint");
  }
  return ddl + u", PRIMARY KEY (" + std::u16string(key) + u"))";
}

// Builds everything both benchmarks read and stops at the first failing step. Its connection
// closes on return, before either benchmark opens one.
bool PrepareLoadBench() {
  if (!CreateFreshBenchDatabase(kLoadBenchDatabase)) return false;
  BenchClusterParams cluster;
  Database db(cluster.params, kLoadBenchDatabase);
  if (!db.IsConnected()) return false;
  std::u16string hours = u"CREATE TABLE tblstatistics (id bigint NOT NULL PRIMARY KEY";
  for (std::u16string_view column : kStatisticsOrder) hours += u", " + std::u16string(column) + u" bigint";
  hours += u")";
  std::u16string keys;
  for (int hour = 0; hour < kLoadBenchHours; ++hour) keys += (hour == 0 ? u"" : u",") + Decimal(LoadBenchKey(hour));
  std::u16string counters;
  // Document counters depend on type and column but not on the hour: for type_3, the counter at
  // index 5 is 3 * 1000 + 5 = 3005.
  for (std::size_t i = 0; i < kDocumentStatisticsOrder.size(); ++i) counters += u", g * 1000 + " + Decimal(int64_t(i));
  std::u16string hour_values;
  // The hour row's values start at 7 and rise by one per column, the same for every hour.
  for (std::size_t i = 0; i < kStatisticsOrder.size(); ++i) hour_values += u", " + Decimal(int64_t(i) + 7);
  // Order matters here: tables come before the rows, and ANALYZE comes last so that the planner's
  // figures describe the filled tables. The INSERTs name no columns, so values land by position.
  // The four detail tables other than tbldocstats stay empty, which still costs the reference a
  // SELECT on each of them per stored hour.
  const std::vector<std::u16string> statements = {
      hours,
      DetailTable(u"tbldocstats", GetDocumentStatisticsRoutine(), u"id, doc"),
      DetailTable(u"tblsyncstats", GetSyncStatisticsRoutine(), u"id, uid"),
      DetailTable(u"tblquerystats", GetQueryStatisticsRoutine(), u"id, cnt, sum2"),
      DetailTable(u"tblindexstats", GetIndexStatisticsRoutine(), u"id, xdsid"),
      DetailTable(u"tblactstats", GetActionStatisticsRoutine(), u"id, name"),
      u"INSERT INTO tblstatistics SELECT k" + hour_values + u" FROM unnest(ARRAY[" + keys + u"]::bigint[]) k",
      u"INSERT INTO tbldocstats SELECT k, 'type_' || g" + counters + u" FROM unnest(ARRAY[" + keys +
          u"]::bigint[]) k CROSS JOIN generate_series(1, " + Decimal(kLoadBenchTypes) + u") g",
      u"ANALYZE",
  };
  for (const std::u16string& statement : statements) {
    if (!RunBenchSql(db, statement)) return false;
  }
  // The procedures under test are generated for the PostgreSQL dialect and picked by routine name,
  // instead of being written out again here.
  test_support::SystemProcedureModel model;
  if (!model.Generate(kDialectPostgreSql)) return false;
  const test_support::Texts texts = model.MainProcedures();
  for (const RoutineDescriptor* routine :
       {&GetStatisticsRoutine(), &GetDocumentStatisticsRoutine(), &GetSyncStatisticsRoutine(),
        &GetQueryStatisticsRoutine(), &GetIndexStatisticsRoutine(), &GetActionStatisticsRoutine(),
        &FixStatisticsIdRoutine()}) {
    if (!RunBenchSql(db, test_support::CreateText(texts, routine->name))) return false;
  }
  return true;
}

struct LoadBenchConnection {
  // Must stay above db: members are initialised in declaration order, and db takes its parameters
  // from cluster.
  BenchClusterParams cluster;
  Database db{cluster.params, kLoadBenchDatabase};
};

void BM_Load(benchmark::State& state) {
  LoadBenchConnection connection;
  test_support::FakeStatisticsHost host;
  test_support::FakeStatisticsContext context;
  host.database = &connection.db;
  host.ready_context = &context;
  // The clock is frozen at the moment the stored keys were counted back from. With the real time,
  // the load would look for hours that were never stored.
  Statistics statistics(host, [] { return kLoadBenchNow; });
  for (auto _ : state) {
    if (!statistics.Load()) {
      state.SkipWithError("the load failed");
      break;
    }
  }
  // The last slot belongs to the current hour, which is stored at any size of the bench. Checking
  // it after the loop keeps the check out of the timing.
  if (statistics.SlotAt(kStatisticsSlotCount - 1).documents.size() != static_cast<std::size_t>(kLoadBenchTypes)) {
    state.SkipWithError("the current hour's document rows are missing");
  }
}

// The buffers of one row of any of the SELECTs.
struct ReferenceRow {
  // SelectRows indexes these arrays by column without a bounds check, so no SELECT may have more
  // than 60 columns.
  std::array<int64_t, 60> numbers{};
  std::array<SQLLEN, 60> indicators{};
  // Room for a varchar(128): 128 characters of at most two UTF-16 units each, plus the terminator,
  // make 257.
  std::array<char16_t, 257> text{};
};

// One prepared SELECT of `columns` columns with its key bound, column
// `text_column` (from 1; 0 for none) a name, the others numbers; each row
// fetched into `row` and counted in `rows`.
bool SelectRows(Database& db, const std::u16string& sql, int64_t& key, std::size_t columns, std::size_t text_column,
                ReferenceRow& row, std::size_t& rows) {
  // Zero marks the key as not NULL. Both it and the caller's key are bound by address, so they
  // have to stay alive until the statement has been executed.
  SQLLEN key_indicator = 0;
  const StatementParameter parameter{.c_type = SQL_C_SBIGINT,
                                     .sql_type = SQL_BIGINT,
                                     .buffer = &key,
                                     .buffer_length = 0,
                                     .column_size = 0,
                                     .digits = 0,
                                     .direction = SQL_PARAM_INPUT,
                                     .indicator = &key_indicator};
  if (!db.ExecuteCached(nullptr, ConstantSql::Vouched(sql), std::span<const StatementParameter>(&parameter, 1))) {
    return false;
  }
  for (std::size_t i = 0; i < columns; ++i) {
    // ODBC counts columns from 1 and the arrays from 0, so index 0 is column 1. A text_column of 0
    // therefore matches nothing, and every column is bound as a number.
    const auto column = static_cast<uint16_t>(i + 1);
    const bool bound = column == text_column
                           ? db.BindCol(nullptr, column, SQL_C_WCHAR, row.text.data(),
                                        static_cast<int32_t>(sizeof row.text), &row.indicators[i])
                           : db.BindCol(nullptr, column, SQL_C_SBIGINT, &row.numbers[i], 0, &row.indicators[i]);
    if (!bound) return false;
  }
  while (db.Fetch(nullptr)) ++rows;
  return db.ResetStatement(nullptr, false);
}

void BM_Reference(benchmark::State& state) {
  LoadBenchConnection connection;
  Database& db = connection.db;
  std::u16string hour_sql = u"SELECT ";
  for (std::size_t i = 0; i < kStatisticsOrder.size(); ++i) {
    hour_sql += (i == 0 ? u"" : u", ") + std::u16string(kStatisticsOrder[i]);
  }
  hour_sql += u" FROM tblstatistics WHERE id = ?";
  // Lists the procedure's result columns in their own order, which is what makes the fixed text
  // positions passed to SelectRows further down correct.
  const auto detail_sql = [](std::u16string_view table, const RoutineDescriptor& get) {
    std::u16string sql = u"SELECT ";
    const std::vector<ResultColumn>& columns = get.result_sets.at(0).columns;
    for (std::size_t i = 0; i < columns.size(); ++i) sql += (i == 0 ? u"" : u", ") + columns[i].name;
    return sql + u" FROM " + std::u16string(table) + u" WHERE id = ?";
  };
  const std::u16string documents = detail_sql(u"tbldocstats", GetDocumentStatisticsRoutine());
  const std::u16string profiles = detail_sql(u"tblsyncstats", GetSyncStatisticsRoutine());
  const std::u16string queries = detail_sql(u"tblquerystats", GetQueryStatisticsRoutine());
  const std::u16string indexes = detail_sql(u"tblindexstats", GetIndexStatisticsRoutine());
  const std::u16string actions = detail_sql(u"tblactstats", GetActionStatisticsRoutine());
  ReferenceRow row;
  std::size_t rows = 0;
  for (auto _ : state) {
    // Reset on each pass, so the check after the loop sees the rows of the last pass instead of a
    // sum over all of them.
    rows = 0;
    // Walks the whole ring from the oldest hour, not just the stored hours. An hour without a row
    // costs one empty SELECT and skips the five detail SELECTs.
    for (int hour = kStatisticsSlotCount - 1; hour >= 0; --hour) {
      int64_t key = LoadBenchKey(hour);
      const std::size_t before = rows;
      if (!SelectRows(db, hour_sql, key, kStatisticsOrder.size(), 0, row, rows)) {
        state.SkipWithError("the hour's SELECT failed");
        return;
      }
      if (rows == before) continue;
      // The column counts are written out and must match the procedures' result sets; the name is
      // column 1 for documents and actions and column 3 for queries. The first failure skips the
      // remaining SELECTs.
      const bool read = SelectRows(db, documents, key, 38, 1, row, rows) &&
                        SelectRows(db, profiles, key, 6, 0, row, rows) &&
                        SelectRows(db, queries, key, 10, 3, row, rows) &&
                        SelectRows(db, indexes, key, 2, 0, row, rows) && SelectRows(db, actions, key, 7, 1, row, rows);
      if (!read) {
        state.SkipWithError("a detail SELECT failed");
        return;
      }
    }
  }
  // Each stored hour yields its own row and one per document type: 840 hours with 50 types give
  // 840 * 51 = 42,840.
  if (rows != static_cast<std::size_t>(kLoadBenchHours) * static_cast<std::size_t>(1 + kLoadBenchTypes)) {
    state.SkipWithError("the rows read are not the stored ones");
  }
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!vantorel::FindBenchCluster()) return vantorel::ExitWithoutCluster("statistics_load_bench");
  if (!vantorel::PrepareProcessOdbcEnvironment()) {
    std::fprintf(stderr, "statistics_load_bench: cannot prepare the ODBC environment\n");
    return 1;
  }
  if (!vantorel::PrepareLoadBench()) {
    std::fprintf(stderr, "statistics_load_bench: cannot prepare the stored hours and the procedures\n");
    vantorel::ReleaseProcessOdbcEnvironment();
    return 1;
  }
  // One iteration reads the whole ring, so a small fixed count is enough. Real time is used
  // because much of the work is done in the server process, which this process's CPU time would
  // not show.
  const int iterations = bench_support::Sized(5, 1);
  benchmark::RegisterBenchmark("BM_Load", vantorel::BM_Load)->Iterations(iterations)->UseRealTime();
  benchmark::RegisterBenchmark("BM_Reference", vantorel::BM_Reference)->Iterations(iterations)->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // PostgreSQL refuses to drop a database that still has connections; those of the benchmarks were
  // closed when their functions returned.
  vantorel::DropBenchDatabase(vantorel::kLoadBenchDatabase);
  vantorel::ReleaseProcessOdbcEnvironment();
  return 0;
}

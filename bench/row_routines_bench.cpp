// The row routines of an array on the private PostgreSQL cluster, as the
// document store uses them: reading one document (its root row through the
// root's pr_ and its 20 nested rows through the nested array's pr_) and
// saving one nested row through ps_, each through RoutineCall and beside the
// same statements sent directly. Each reports calls per second; the routine
// runs also their share of the direct statements' rate.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench_cluster.h"
#include "database/database.h"
#include "database/ddl/sql_type_code.h"
#include "database/odbc/odbc_environment.h"
#include "database/routines/routine_call.h"
#include "definitions/arrays/row_procedure_texts.h"
#include "foundation/text/utf.h"
#include "smoke.h"

namespace vantorel {
namespace {

// A smoke run: a few calls over 10 documents.
const int kCalls = bench_support::Sized(5000, 3);
// The table sizes, the keys of the reads and the keys of the saves all derive from this count, so
// a smoke run stays consistent with 10 documents and 200 nested rows.
const int kDocuments = bench_support::Sized(1000, 10);
constexpr int kRowsPerDocument = 20;
constexpr char16_t kDatabase[] = u"vt_row_routines_bench";

using Clock = std::chrono::steady_clock;

// FORCE ends sessions still connected to the database, which would otherwise make the drop fail.
std::u16string DropText() { return std::u16string(u"DROP DATABASE IF EXISTS ") + kDatabase + u" WITH (FORCE)"; }

// For numeric columns `length` carries the precision: the arguments 12 and 2 stand for the
// numeric(12,2) of the table.
RowProcedureColumn Column(std::u16string name, uint8_t type, uint32_t length = 0, uint16_t scale = 0) {
  RowProcedureColumn column;
  column.name = std::move(name);
  column.value = PostgresRowValueType(type, length, scale, false);
  return column;
}

// The root rt_benchdoc and the nested rt_benchdoc_rows as the generator
// declares them.
RowProcedureInputs RootInputs() {
  // The columns must agree in name, type and order with the rt_benchdoc table that Prepare
  // creates, and with kRootSelect, so that both ways of reading do the same work.
  RowProcedureInputs inputs;
  inputs.stem = u"benchdoc";
  inputs.columns = {Column(u"pdk", kSqlBigInt), Column(u"title", kSqlVarChar, 40), Column(u"due", kSqlDateTime),
                    Column(u"amount", kSqlNumeric, 12, 2)};
  inputs.archive_columns = inputs.columns;
  return inputs;
}

RowProcedureInputs NestedInputs() {
  RowProcedureInputs inputs;
  // The list leaves out __order__ and __deleted__, although the table has both. The save routine
  // still takes them, as its sixth and seventh values after the five columns named here.
  inputs.stem = u"benchdoc_rows";
  inputs.nested = true;
  inputs.columns = {Column(u"psk", kSqlBigInt), Column(u"tdk", kSqlBigInt), Column(u"tak", kSqlBigInt),
                    Column(u"qty", kSqlNumeric, 10, 2), Column(u"note", kSqlVarChar, 40)};
  inputs.archive_columns = inputs.columns;
  return inputs;
}

// The descriptors are built once and live until the process ends, so the benchmarks can hold
// pointers to them, and building them does not count towards each call.
const RowRoutines& RootRoutines() {
  static const RowRoutines routines = RowRoutineDescriptors(RootInputs());
  return routines;
}

const RowRoutines& NestedRoutines() {
  static const RowRoutines routines = RowRoutineDescriptors(NestedInputs());
  return routines;
}

constexpr char16_t kRootSelect[] = u"SELECT t.pdk, t.title, t.due, t.amount FROM rt_benchdoc AS t WHERE t.pdk = ?";
// `tak` holds the key of the root row, so the one bound document key serves this statement and
// kRootSelect alike.
constexpr char16_t kRowsSelect[] =
    u"SELECT t.psk, t.tdk, t.tak, t.qty, t.note, t.__deleted__ FROM rt_benchdoc_rows AS t WHERE t.tak = ? ORDER BY "
    u"t.__order__";
// psk appears twice, as the first value set and as the key of the WHERE clause, so
// BM_SaveRowDirect binds the same variable as parameters 1 and 8.
constexpr char16_t kRowUpdate[] =
    u"UPDATE rt_benchdoc_rows AS t SET psk = ?, tdk = ?, tak = ?, qty = ?, note = ?, __order__ = ?, __deleted__ = ? "
    u"WHERE t.psk = ?";

bool Prepare() {
  BenchClusterParams cluster;
  // This connection must not be to kDatabase, since PostgreSQL refuses to drop the database a
  // session is connected to. The second connection below can only be made once CREATE DATABASE has
  // succeeded.
  Database admin(cluster.params, nullptr);
  (void)admin.ExecDirect(nullptr, DropText().c_str());  // a leftover database makes the CREATE below fail
  if (!admin.IsConnected() || !admin.ExecDirect(nullptr, (std::u16string(u"CREATE DATABASE ") + kDatabase).c_str())) {
    return false;
  }
  Database db(cluster.params, kDatabase);
  const auto run = [&db](const std::u16string& sql) { return RunBenchSql(db, sql); };
  const std::u16string documents = NSquemot::ToUtf16(std::to_string(kDocuments));
  const std::u16string rows = NSquemot::ToUtf16(std::to_string(kRowsPerDocument));
  // The nested rows are numbered from 0 and the documents from 1. With 20 rows per document,
  // integer division puts rows 0 to 19 under document 1 and row 19999 under document 1000, while g
  // % 20 gives the place within the document. ANALYZE gives the planner statistics for the freshly
  // filled tables before anything is timed.
  if (!db.IsConnected() ||
      !run(u"CREATE TABLE rt_benchdoc (pdk bigint PRIMARY KEY, title varchar(40), due timestamp, amount "
           u"numeric(12,2))") ||
      !run(u"CREATE TABLE rt_benchdoc_rows (__deleted__ boolean NOT NULL DEFAULT false, __order__ bigint, psk "
           u"bigint PRIMARY KEY, tdk bigint NOT NULL, tak bigint NOT NULL, qty numeric(10,2), note varchar(40))") ||
      !run(u"CREATE INDEX i_rt_benchdoc_rows_tak ON rt_benchdoc_rows (tak)") ||
      !run(u"INSERT INTO rt_benchdoc SELECT g, 'document ' || g, LOCALTIMESTAMP, g * 1.5 FROM generate_series(1, " +
           documents + u") g") ||
      !run(u"INSERT INTO rt_benchdoc_rows SELECT false, g % " + rows + u", g, g / " + rows + u" + 1, g / " + rows +
           u" + 1, g % 7, 'row ' || g FROM generate_series(0, " + documents + u" * " + rows + u" - 1) g") ||
      !run(u"ANALYZE rt_benchdoc") || !run(u"ANALYZE rt_benchdoc_rows")) {
    return false;
  }
  // The texts come from the same inputs and descriptors that the benchmarks call with, so the
  // installed signatures and the calls cannot drift apart.
  const RowProcedureTexts root = PostgresRowProcedures(RootInputs(), RootRoutines());
  const RowProcedureTexts nested = PostgresRowProcedures(NestedInputs(), NestedRoutines());
  // Just the three routines that the benchmarks call are installed; a benchmark for saving the
  // root row would have to add root.main_save here.
  return run(root.main_read) && run(nested.main_read) && run(nested.main_save);
}

// Each rate is set by the direct run and read by the routine run of the same kind. It stays 0 if
// the direct run was filtered out, and the ratio is then omitted.
double read_rate = 0;
double save_rate = 0;

// 5000 calls in 2.5 s give 2000 calls/s; compared with a direct rate of 2500, ratio_to_direct is
// 0.8. The direct runs pass 0 for `compare_to` and so report no ratio.
void ReportRate(benchmark::State& state, Clock::time_point start, double* keep, double compare_to) {
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double rate = seconds > 0 ? static_cast<double>(state.iterations()) / seconds : 0;
  state.counters["calls/s"] = rate;
  if (keep != nullptr) *keep = rate;
  if (compare_to > 0) state.counters["ratio_to_direct"] = rate / compare_to;
}

// Reads every row of the current set; answers how many there were.
int Drain(Database& db) {
  // The count is all the caller learns, so a read that ends early shows up only as too few rows.
  // That is why both read benchmarks compare their total with the expected number.
  int count = 0;
  while (db.Fetch(nullptr)) ++count;
  return count;
}

// On false the error is already recorded in `state`, and the caller has to return without entering
// its timing loop.
bool Connect(benchmark::State& state, BenchClusterParams& cluster, Database& db) {
  if (db.Connect(cluster.params, kDatabase)) return true;
  state.SkipWithError("cannot connect through ODBC");
  return false;
}

void BM_ReadDocumentDirect(benchmark::State& state) {
  BenchClusterParams cluster;
  Database db;
  if (!Connect(state, cluster, db)) return;
  int64_t key = 0;
  SQLLEN given = 0;
  int64_t iteration = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    // The keys run from 1 to kDocuments and then start again: with 1000 documents, iteration 999
    // reads key 1000 and iteration 1000 reads key 1.
    key = iteration++ % kDocuments + 1;
    bool ok = true;
    int rows = 0;
    for (const char16_t* select : {kRootSelect, kRowsSelect}) {
      // Once a step has failed, `ok` keeps the remaining steps and the second select from running.
      // The reset clears the way for the next statement on the same handle, whose parameter is
      // then bound again.
      ok = ok && db.ResetStatement(nullptr, false) &&
           db.BindParam(nullptr, 1, SQL_C_SBIGINT, SQL_BIGINT, &key, 0, 0, 0, SQL_PARAM_INPUT, &given) &&
           db.ExecDirect(nullptr, select);
      if (ok) rows += Drain(db);
    }
    // One root row and 20 nested rows make 21. A missing document or an incomplete set therefore
    // ends the run instead of being counted as a fast read.
    if (!ok || rows != kRowsPerDocument + 1) {
      state.SkipWithError("direct read failed");
      break;
    }
  }
  ReportRate(state, start, &read_rate, 0);
}

void BM_ReadDocumentThroughRoutines(benchmark::State& state) {
  BenchClusterParams cluster;
  Database db;
  if (!Connect(state, cluster, db)) return;
  int64_t key = 0;
  SQLLEN given = 0;
  int64_t iteration = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    key = iteration++ % kDocuments + 1;
    bool ok = true;
    int rows = 0;
    for (const RoutineDescriptor* routine : {&RootRoutines().main_read, &NestedRoutines().main_read}) {
      RoutineCall call(db, nullptr, *routine);
      // The read routines are started without a place for a status. NextSet must succeed before
      // Drain, which fetches from the current set.
      const bool read = call.Start(nullptr, {{&key, 0, 0, &given}}) && call.NextSet();
      if (read) rows += Drain(db);
      // Finish is the first operand so that it runs for each started call, whether or not the read
      // or an earlier routine failed.
      ok = call.Finish() && read && ok;
    }
    if (!ok || rows != kRowsPerDocument + 1) {
      state.SkipWithError("routine read failed");
      break;
    }
  }
  ReportRate(state, start, nullptr, read_rate);
}

// The values of one nested row's save.
struct RowValues {
  // The statements bind the addresses of these members, so one object is kept for the whole loop
  // and Next changes the values in place. `given` marks fixed-size values as not NULL, and `text`
  // tells the driver that the strings end at their terminator.
  int64_t psk = 0, tdk = 0, tak = 0, order = 0;
  char16_t qty[16] = u"4.25";
  char16_t note[48] = u"saved";
  unsigned char deleted = 0;
  SQLLEN given = 0;
  SQLLEN text = SQL_NTS;

  void Next(int64_t iteration) {
    // The result stays between 0 and the last inserted psk, 19999 in a full run, so each save
    // meets an existing row. The int64_t factor makes the product 64 bits wide.
    psk = iteration % (int64_t{kDocuments} * kRowsPerDocument);
    // This repeats the division used by Prepare: row 45 belongs to document 45 / 20 + 1 = 3. A
    // save thus leaves the row under its document, and each document keeps its 20 rows.
    tdk = tak = psk / kRowsPerDocument + 1;
    order = iteration;
  }
};

void BM_SaveRowDirect(benchmark::State& state) {
  BenchClusterParams cluster;
  Database db;
  if (!Connect(state, cluster, db)) return;
  RowValues row;
  int64_t iteration = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    row.Next(iteration++);
    // Parameters 1 to 7 follow the SET list of kRowUpdate and 8 is the key in its WHERE clause.
    // Buffer sizes are in bytes, while 10, 2 and 40 repeat the precision, scale and length of the
    // columns.
    const bool ok =
        db.ResetStatement(nullptr, false) &&
        db.BindParam(nullptr, 1, SQL_C_SBIGINT, SQL_BIGINT, &row.psk, 0, 0, 0, SQL_PARAM_INPUT, &row.given) &&
        db.BindParam(nullptr, 2, SQL_C_SBIGINT, SQL_BIGINT, &row.tdk, 0, 0, 0, SQL_PARAM_INPUT, &row.given) &&
        db.BindParam(nullptr, 3, SQL_C_SBIGINT, SQL_BIGINT, &row.tak, 0, 0, 0, SQL_PARAM_INPUT, &row.given) &&
        db.BindParam(nullptr, 4, SQL_C_WCHAR, SQL_NUMERIC, row.qty, sizeof(row.qty), 10, 2, SQL_PARAM_INPUT,
                     &row.text) &&
        db.BindParam(nullptr, 5, SQL_C_WCHAR, SQL_WVARCHAR, row.note, sizeof(row.note), 40, 0, SQL_PARAM_INPUT,
                     &row.text) &&
        db.BindParam(nullptr, 6, SQL_C_SBIGINT, SQL_BIGINT, &row.order, 0, 0, 0, SQL_PARAM_INPUT, &row.given) &&
        db.BindParam(nullptr, 7, SQL_C_BIT, SQL_BIT, &row.deleted, 0, 0, 0, SQL_PARAM_INPUT, &row.given) &&
        db.BindParam(nullptr, 8, SQL_C_SBIGINT, SQL_BIGINT, &row.psk, 0, 0, 0, SQL_PARAM_INPUT, &row.given) &&
        db.ExecDirect(nullptr, kRowUpdate);
    if (!ok) {
      state.SkipWithError("direct update failed");
      break;
    }
  }
  ReportRate(state, start, &save_rate, 0);
}

void BM_SaveRowThroughRoutine(benchmark::State& state) {
  BenchClusterParams cluster;
  Database db;
  if (!Connect(state, cluster, db)) return;
  RowValues row;
  int32_t status = 0;
  int64_t iteration = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    row.Next(iteration++);
    RoutineCall call(db, nullptr, NestedRoutines().main_save);
    // The values are matched by position: the five columns in the order of NestedInputs, then the
    // order and the deleted flag. Unlike the direct UPDATE, the routine gets the key just once.
    const bool ok = call.Start(&status, {{&row.psk, 0, 0, &row.given},
                                         {&row.tdk, 0, 0, &row.given},
                                         {&row.tak, 0, 0, &row.given},
                                         {row.qty, sizeof(row.qty), 10, &row.text},
                                         {row.note, sizeof(row.note), 40, &row.text},
                                         {&row.order, 0, 0, &row.given},
                                         {&row.deleted, 0, 0, &row.given}});
    // Finish runs even if Start failed, and `status` is looked at only after Finish has returned.
    // A status other than 0 counts as a failed save.
    if (!call.Finish() || !ok || status != 0) {
      state.SkipWithError("ps_ failed");
      break;
    }
  }
  ReportRate(state, start, nullptr, save_rate);
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!vantorel::FindBenchCluster()) return vantorel::ExitWithoutCluster("row_routines_bench");
  if (!vantorel::PrepareProcessOdbcEnvironment()) {
    std::fprintf(stderr, "row_routines_bench: cannot prepare the ODBC environment\n");
    return 1;
  }
  if (!vantorel::Prepare()) {
    std::fprintf(stderr, "row_routines_bench: cannot prepare the tables and the routines\n");
    vantorel::ReleaseProcessOdbcEnvironment();
    return 1;
  }
  using vantorel::kCalls;
  // Registration order is run order. Each direct benchmark must precede its routine counterpart,
  // which divides by the rate it leaves behind, and the reads come before the saves so that they
  // see the table as Prepare filled it.
  benchmark::RegisterBenchmark("ReadDocumentDirect", vantorel::BM_ReadDocumentDirect)
      ->Iterations(kCalls)
      ->UseRealTime();
  benchmark::RegisterBenchmark("ReadDocumentThroughRoutines", vantorel::BM_ReadDocumentThroughRoutines)
      ->Iterations(kCalls)
      ->UseRealTime();
  benchmark::RegisterBenchmark("SaveRowDirect", vantorel::BM_SaveRowDirect)->Iterations(kCalls)->UseRealTime();
  benchmark::RegisterBenchmark("SaveRowThroughRoutine", vantorel::BM_SaveRowThroughRoutine)
      ->Iterations(kCalls)
      ->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  {
    // The block closes this connection before the ODBC environment is released below. The
    // benchmarks' own connections are locals and are already gone by now.
    vantorel::BenchClusterParams cluster;
    vantorel::Database admin(cluster.params, nullptr);
    (void)admin.ExecDirect(nullptr, vantorel::DropText().c_str());  // best effort; the next run drops it first
  }
  vantorel::ReleaseProcessOdbcEnvironment();
  return 0;
}

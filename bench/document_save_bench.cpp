// The save of one document whose 20 rows all changed, on the private
// PostgreSQL cluster: both transactions begun, DocumentItem::Save through
// the generated ps_ routines of the main and the archive database, both
// committed; against SameCallsLibpq, the same 21 ps_ calls on each
// database with their begins and commits sent through libpq's
// PQexecParams with text values (goal: at most 1.3 times), and against
// SameCallsOdbc, the same calls through RoutineCall on the ODBC connections.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "arrays/array_model.h"
#include "bench_cluster.h"
#include "database/database.h"
#include "database/odbc/odbc_environment.h"
#include "database/routines/routine_call.h"
#include "database/statements/transaction_scope.h"
#include "definitions/arrays/row_procedure_texts.h"
#include "definitions/arrays/row_procedures.h"
#include "definitions/fields/key_sequence.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/field_value.h"
#include "documents/history/history_stamp.h"
#include "documents/node_record.h"
#include "documents/save/save_caller.h"
#include "documents/save/save_outputs.h"
#include "foundation/text/utf.h"
#include "libpq_routine_calls.h"
#include "null_log.h"
#include "order_bench_databases.h"
#include "smoke.h"
#include "support/model_builder.h"

namespace vantorel {
namespace {

// SaveBenchDocument and both reference benchmarks loop over this count, so they stay comparable
// when Sized picks the smaller value. With 20 rows a round makes 21 calls on each database, the
// root and its rows.
const int kSaveBenchRows = bench_support::Sized(20, 3);
constexpr char16_t kSaveBenchMain[] = u"vt_document_save_bench";
constexpr char16_t kSaveBenchArchive[] = u"vt_document_save_bench_arch";

// The orders type: root rt_orders (pdk, title, due) and its items (psk,
// tdk, tak, qty), every field in role 1 and every key numbered.
struct SaveBenchModel {
  // The constructor changes the definitions before anyone can read them: assign(1, 1) leaves each
  // presence vector with a single element of value 1.
  SaveBenchModel() {
    for (ArrayDefinition* array : {model.root, model.items}) {
      array->key_field->value_spec = KeySequence{};
      array->settings->current_presence.assign(1, 1);
      for (auto& [id, field] : array->fields) field->settings->current_presence.assign(1, 1);
    }
  }
  test_support::ArrayModel model;
};

// Built on the first call, which comes from SaveBenchPrepare. The databases and the benchmarks
// must share this one model, because the routines are prepared from it and ArrayRowRoutines later
// describes the calls from it.
SaveBenchModel& SaveBenchSharedModel() {
  static SaveBenchModel model;
  return model;
}

void SaveBenchDrop() {
  for (const char16_t* name : {kSaveBenchMain, kSaveBenchArchive}) DropBenchDatabase(name);
}

bool SaveBenchPrepare() {
  return PrepareOrderBenchDatabases(kSaveBenchMain, kSaveBenchArchive, SaveBenchSharedModel().model);
}

// A new document with its rows, saved once so that the rounds update it.
struct SaveBenchDocument {
  // The title is the only root value set here; due stays unset, which is why the reference calls
  // send null for it. The rows get no quantity either, so the first save goes out before
  // BM_DocumentSave assigns one.
  explicit SaveBenchDocument(SaveBenchModel& model) : cache(model.model.root->document_type()) {
    document = &Document::CreateNew(cache);
    DocumentItem& item = *document->current_item();
    ItemRecord& root = item.root_record();
    root.Value(*model.model.title)->SetString(u"benchmark order");
    for (int i = 0; i < kSaveBenchRows; ++i) {
      auto row = std::make_unique<ItemRecord>(&item, *model.model.items, &root, ItemRecord::WithValues{});
      // The reference is taken before the pointer is moved. Add's arguments may be evaluated in
      // either order, so reading the key through row in that call could find it already empty. The
      // record itself stays at its address, owned by the child set.
      ItemRecord& added = *row;
      root.ChildSetOf(*model.model.items).Add(*added.Key(), std::move(row));
      // Skipping the row's own key and qty leaves tdk and tak, and both take the root's key. The
      // reference calls therefore pass the document twice in each row.
      for (FieldValue* value : added.ordered_values()) {
        if (value != added.key_value() && value != added.Value(*model.model.qty)) value->SetInt64(*root.Key());
      }
      rows.push_back(&added);
    }
  }
  // The item's lock goes first, then the document's, then the pin. This body runs before the
  // members are destroyed, so the cache still exists when the document is unpinned.
  ~SaveBenchDocument() {
    (void)document->current_item()->UnlockWrite();
    (void)document->UnlockWrite();
    document->Unpin();
  }

  DocumentCache cache;
  Document* document = nullptr;
  // Borrowed pointers into the root's child set, kept so that a round can reach each row without
  // looking it up.
  std::vector<ItemRecord*> rows;
};

// Both transactions are open before Save starts, and the && chain commits nothing if Save fails.
// Main commits first, so the archive is committed only after main has succeeded. The caller number
// 31 is the same value the reference calls send as author.
[[nodiscard]] bool SaveBenchSaveAndCommit(Database& main, Database& archive, DocumentItem& item,
                                          NSquemot::GeneralLog& log) {
  TransactionScope main_transaction(main, &log, true);
  TransactionScope archive_transaction(archive, &log, true);
  SaveOutputs outputs;
  return item.Save(main, archive, &log, SaveCaller{31, 0, std::nullopt, nullptr}, outputs, {}, false) &&
         main_transaction.Commit() && archive_transaction.Commit();
}

// Connecting, building the document and its first save all happen outside the timed loop. The
// library may call this function several times while it settles on an iteration count, and each
// call creates another document.
void BM_DocumentSave(benchmark::State& state) {
  BenchClusterParams cluster;
  Database main;
  Database archive;
  if (!main.Connect(cluster.params, kSaveBenchMain) || !archive.Connect(cluster.params, kSaveBenchArchive)) {
    state.SkipWithError("cannot connect through ODBC");
    return;
  }
  SaveBenchModel& model = SaveBenchSharedModel();
  SaveBenchDocument saved(model);
  bench_support::NullLog log;
  DocumentItem& item = *saved.document->current_item();
  if (!SaveBenchSaveAndCommit(main, archive, item, log)) {
    state.SkipWithError("the first save failed");
    return;
  }
  double quantity = 1;
  for (auto _ : state) {
    state.PauseTiming();
    quantity += 1;
    // Every round needs a value that differs from the saved one: the first sets 2, the second 3.
    // The assignment is paused out of the timing, so only the transactions and the save are
    // measured.
    for (ItemRecord* row : saved.rows) row->Value(*model.model.qty)->SetDouble(quantity);
    state.ResumeTiming();
    if (!SaveBenchSaveAndCommit(main, archive, item, log)) {
      state.SkipWithError("the save failed");
      break;
    }
  }
  state.counters["rows"] = kSaveBenchRows + 1;
}

// The same calls through RoutineCall on the ODBC connections, values in
// bound buffers: what the driver costs without the document around it.
void BM_SameCallsOdbc(benchmark::State& state) {
  BenchClusterParams cluster;
  Database main;
  Database archive;
  if (!main.Connect(cluster.params, kSaveBenchMain) || !archive.Connect(cluster.params, kSaveBenchArchive)) {
    state.SkipWithError("cannot connect through ODBC");
    return;
  }
  SaveBenchModel& model = SaveBenchSharedModel();
  const RowRoutines root = ArrayRowRoutines(*model.model.root);
  const RowRoutines items = ArrayRowRoutines(*model.model.items);
  // The argument lists below hold the addresses of these variables, not their values. Changing
  // key, order or quantity is enough to change the next call, and the variables must outlive the
  // lists.
  std::int64_t document = 1;
  std::int64_t author = 31;
  std::int64_t key = 0;
  std::int64_t order = 0;
  std::uint8_t deleted = 0;
  double quantity = 1;
  // The fraction is in nanoseconds, so 250000000 is a quarter of a second, the same moment as the
  // text ending in 20.250 that the libpq calls send.
  SQL_TIMESTAMP_STRUCT time{2026, 6, 9, 10, 13, 20, 250000000};
  std::u16string title = u"benchmark order";
  SQLLEN given = sizeof(std::int64_t);
  SQLLEN null = SQL_NULL_DATA;
  // Length in bytes, not characters: the 15 characters of the title take 30 bytes in UTF-16.
  SQLLEN title_length = static_cast<SQLLEN>(title.size() * sizeof(char16_t));
  SQLLEN time_length = sizeof(time);
  SQLLEN one = 1;
  SQLLEN history_null = SQL_NULL_DATA;
  std::int64_t history_id = 0;
  // Key, title and due, in that order. Due points at a real timestamp, but its indicator is
  // SQL_NULL_DATA, so null is sent. The size 23 is the length of a timestamp text with three
  // decimals.
  const std::vector<RoutineArgument> root_values{
      {&document, 0, 0, &given},
      {title.data(), static_cast<std::int32_t>(title_length), 40, &title_length},
      {&time, sizeof(time), 23, &null, SQL_TYPE_TIMESTAMP, 3}};
  // The archive's routine takes main's values first and then author, history id and time, so the
  // list starts as a copy. The copied entries still point at the same variables.
  std::vector<RoutineArgument> root_archive = root_values;
  for (const RoutineArgument& argument :
       std::vector<RoutineArgument>{{&author, 0, 0, &given},
                                    {&history_id, 0, 0, &history_null},
                                    {&time, sizeof(time), 23, &time_length, SQL_TYPE_TIMESTAMP, 3}}) {
    root_archive.push_back(argument);
  }
  const std::vector<RoutineArgument> row_values{
      {&key, 0, 0, &given},      {&document, 0, 0, &given},
      {&document, 0, 0, &given}, {&quantity, 0, 0, &given, 0, 0, SQL_C_DOUBLE},
      {&order, 0, 0, &given},    {&deleted, 1, 0, &one, SQL_BIT, 0, SQL_C_BIT}};
  std::vector<RoutineArgument> row_archive = row_values;
  row_archive.push_back({&time, sizeof(time), 23, &time_length, SQL_TYPE_TIMESTAMP, 3});
  const auto call = [](Database& db, const RoutineDescriptor& routine, const std::vector<RoutineArgument>& arguments) {
    std::int32_t status = 0;
    RoutineCall routine_call(db, nullptr, routine);
    bool ok = routine_call.Start(&status, arguments);
    // Finish stands on the left of && so that it runs even when Start failed. A call that ran but
    // returned a nonzero status also counts as failed.
    ok = routine_call.Finish() && ok;
    return ok && status == 0;
  };
  for (auto _ : state) {
    state.PauseTiming();
    quantity += 1;
    // The call receives this indicator's address and could write through it, so it is set back to
    // null to make every round send the same null history id.
    history_null = SQL_NULL_DATA;
    state.ResumeTiming();
    TransactionScope main_transaction(main, nullptr, true);
    TransactionScope archive_transaction(archive, nullptr, true);
    bool ok = call(main, root.main_save, root_values) && call(archive, root.archive_save, root_archive);
    for (int i = 0; ok && i < kSaveBenchRows; ++i) {
      // Keys count from 1 and positions from 0: the first row is key 1 at order 0, the twentieth
      // key 20 at order 19.
      key = i + 1;
      order = i;
      ok = call(main, items.main_save, row_values) && call(archive, items.archive_save, row_archive);
    }
    if (!ok || !main_transaction.Commit() || !archive_transaction.Commit()) {
      state.SkipWithError("the calls failed");
      break;
    }
  }
  state.counters["rows"] = kSaveBenchRows + 1;
}

// The same calls through libpq: ps_ for the root and each row on both
// databases, between a BEGIN and a COMMIT on each.
void BM_SameCallsLibpq(benchmark::State& state) {
  PGconn* main = PQconnectdb(LibpqDatabaseConnInfo(kSaveBenchMain).c_str());
  PGconn* archive = PQconnectdb(LibpqDatabaseConnInfo(kSaveBenchArchive).c_str());
  if (PQstatus(main) != CONNECTION_OK || PQstatus(archive) != CONNECTION_OK) {
    state.SkipWithError("cannot connect through libpq");
    // PQconnectdb hands back a connection object even when connecting failed, so both must be
    // finished here too.
    PQfinish(main);
    PQfinish(archive);
    return;
  }
  SaveBenchModel& model = SaveBenchSharedModel();
  const RowRoutines root = ArrayRowRoutines(*model.model.root);
  const RowRoutines items = ArrayRowRoutines(*model.model.items);
  const std::string root_main = LibpqCallText(root.main_save);
  const std::string root_archive = LibpqCallText(root.archive_save);
  const std::string row_main = LibpqCallText(items.main_save);
  const std::string row_archive = LibpqCallText(items.archive_save);
  // The rows the ODBC rounds wrote first: the document 1 with rows 1 to 20.
  std::vector<std::string> keys;
  keys.reserve(static_cast<std::size_t>(kSaveBenchRows));
  for (int i = 0; i < kSaveBenchRows; ++i) keys.push_back(std::to_string(i + 1));
  const char* document = "1";
  const char* title = "benchmark order";
  const char* time = "2026-06-09 10:13:20.250";
  double quantity = 1;
  for (auto _ : state) {
    state.PauseTiming();
    quantity += 1;
    // Formatted while the timer is paused: the first round sends "2.000000".
    const std::string qty = std::to_string(quantity);
    state.ResumeTiming();
    bool ok = LibpqCommand(main, "BEGIN") && LibpqCommand(archive, "BEGIN");
    ok = ok && LibpqStatusCall(main, root_main, {"0", document, title, nullptr});
    // After the time come six nulls, positions for which the ODBC list binds nothing.
    ok = ok && LibpqStatusCall(archive, root_archive,
                               {"0", document, title, nullptr, "31", nullptr, time, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr});
    for (int i = 0; ok && i < kSaveBenchRows; ++i) {
      const char* key = keys[static_cast<std::size_t>(i)].c_str();
      const std::string order = std::to_string(i);
      ok = LibpqStatusCall(main, row_main, {"0", key, document, document, qty.c_str(), order.c_str(), "false"}) &&
           LibpqStatusCall(archive, row_archive,
                           {"0", key, document, document, qty.c_str(), order.c_str(), "false", time});
    }
    ok = ok && LibpqCommand(main, "COMMIT") && LibpqCommand(archive, "COMMIT");
    if (!ok) {
      state.SkipWithError(PQerrorMessage(main));
      break;
    }
  }
  state.counters["rows"] = kSaveBenchRows + 1;
  // A failed round breaks out of the loop and also ends here; closing a connection makes the
  // server roll back its open transaction.
  PQfinish(main);
  PQfinish(archive);
}

}  // namespace
}  // namespace vantorel

namespace vantorel {
namespace {

// The ODBC environment has to be ready before the databases are prepared, and is released only
// after they are dropped. The failure path after preparation keeps the same order, since one
// database may already exist.
int RunSaveBench(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!FindBenchCluster()) return ExitWithoutCluster("document_save_bench");
  if (!PrepareProcessOdbcEnvironment()) {
    std::fprintf(stderr, "document_save_bench: cannot prepare the ODBC environment\n");
    return 1;
  }
  if (!SaveBenchPrepare()) {
    std::fprintf(stderr, "document_save_bench: cannot prepare the databases and the routines\n");
    SaveBenchDrop();
    ReleaseProcessOdbcEnvironment();
    return 1;
  }
  // Real time is reported because much of a round is spent waiting for the server, which this
  // process's CPU time would not show.
  benchmark::RegisterBenchmark("BM_DocumentSave", BM_DocumentSave)->Unit(benchmark::kMicrosecond)->UseRealTime();
  benchmark::RegisterBenchmark("BM_SameCallsOdbc", BM_SameCallsOdbc)->Unit(benchmark::kMicrosecond)->UseRealTime();
  benchmark::RegisterBenchmark("BM_SameCallsLibpq", BM_SameCallsLibpq)->Unit(benchmark::kMicrosecond)->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  SaveBenchDrop();
  ReleaseProcessOdbcEnvironment();
  return 0;
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  try {
    return vantorel::RunSaveBench(argc, argv);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "document_save_bench: %s\n", failure.what());
    return 1;
  }
}

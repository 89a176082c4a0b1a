// The cold load of one document on the private PostgreSQL cluster: a root
// row, three arrays of 100 rows each and a linked user shown by an attached
// node, read through the document cache (every round starts with empty
// caches), against SameStatements, the same read routines (pr_orders, the
// three arrays' pr_ and pr_users) called through RoutineCall on one
// connection with every row fetched and no document built (goal: at most
// 1.3 times).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "arrays/array_model.h"
#include "bench_cluster.h"
#include "database/database.h"
#include "database/odbc/odbc_environment.h"
#include "database/routines/routine_call.h"
#include "definitions/arrays/row_procedure_texts.h"
#include "definitions/arrays/row_procedures.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/document_loader.h"
#include "documents/node_record.h"
#include "documents/record_read_plans.h"
#include "documents/record_row_block.h"
#include "documents/visited_items.h"
#include "foundation/text/utf.h"
#include "null_log.h"
#include "smoke.h"
#include "support/model_builder.h"

namespace vantorel {
namespace {

const int kLoadBenchRows = bench_support::Sized(100, 5);
constexpr int kLoadBenchDocuments = 10;
constexpr int kLoadBenchArrays = 3;
constexpr char16_t kLoadBenchDatabase[] = u"vt_document_load_bench";

std::u16string LoadBenchDropText() {
  return std::u16string(u"DROP DATABASE IF EXISTS ") + kLoadBenchDatabase + u" WITH (FORCE)";
}

// The orders type with three arrays under its root and a users type that
// the root links through fdk1, shown by an attached node; role 1 has every
// node and field, which gives the read routines their columns.
struct LoadBenchModel {
  LoadBenchModel() : users_builder(model.test, u"x_users") {
    model.test.context().set_role_count(1);
    arrays[0] = model.items;
    model.Add(*model.items, u"note", data_type::kVarc, 40);
    arrays[1] = &model.builder.Array(*model.root, 12, u"rt_orders_parts");
    arrays[2] = &model.builder.Array(*model.root, 13, u"rt_orders_steps");
    for (ArrayDefinition* array : {arrays[1], arrays[2]}) {
      array->key_field = &model.Add(*array, u"psk", data_type::kNumKey, 0, 0, key_flag::kPrimaryKey);
      model.Add(*array, u"tdk", data_type::kNumKey, 0, 0, 0, role_flag::kOwnerKey);
      model.Add(*array, u"tak", data_type::kNumKey, 0, 0, 0, role_flag::kOwnerKey);
      model.Add(*array, u"qty", data_type::kNumb, 10).scale = 2;
      model.Add(*array, u"note", data_type::kVarc, 40);
    }
    DataFieldDefinition& link =
        model.Add(*model.root, u"fdk1", data_type::kNumKey, 0, option_flag::kNullable, 0, role_flag::kForeignKey);
    users = &users_builder.Root(1, u"rt_users");
    DataFieldDefinition& pdk = users_builder.Field(*users, 90, u"pdk");
    pdk.data_type = data_type::kNumKey;
    pdk.key_flags = key_flag::kPrimaryKey;
    users->key_field = &pdk;
    DataFieldDefinition& login = users_builder.Field(*users, 91, u"login");
    login.data_type = data_type::kVarc;
    login.length = 30;
    login.option_flags = option_flag::kNullable;
    users_builder.Register();
    link.join_target = &pdk;
    AttachedDocumentDefinition& shown = model.builder.Attached(*model.root, 20);
    shown.target = users;
    shown.key_field = &link;
    (void)model.builder.AttachedField(shown, 900, login);
    for (ArrayDefinition* array : {model.root, arrays[0], arrays[1], arrays[2], users}) {
      array->settings->current_presence.assign(1, 1);
      for (auto& [id, field] : array->fields) field->settings->current_presence.assign(1, 1);
    }
  }

  // Every array a load reads, in the order it reads them.
  std::vector<const ArrayDefinition*> ReadArrays() const {
    return {model.root, arrays[0], arrays[1], arrays[2], users};
  }

  test_support::ArrayModel model;
  test_support::ModelBuilder users_builder;
  ArrayDefinition* arrays[kLoadBenchArrays] = {};
  ArrayDefinition* users = nullptr;
};

LoadBenchModel& LoadBenchSharedModel() {
  static LoadBenchModel model;
  return model;
}

// Every read on the benchmark's one connection.
class LoadBenchLoader final : public DocumentLoader {
 public:
  explicit LoadBenchLoader(Database& connection) : connection_(connection) {}
  Database* ReadConnection(std::unique_ptr<ServerDatabase>* /*holder*/, bool /*archive*/,
                           NSquemot::GeneralLog* /*sink*/) override {
    return &connection_;
  }
  bool ReadVersions(Document& /*document*/, Database& /*connection*/, NSquemot::GeneralLog* /*sink*/) override {
    return false;
  }
  bool ReadTree(DocumentItem& item, std::int64_t dkey, Database& connection, bool& found, NSquemot::GeneralLog* sink,
                const NSquemot::DateTimeFields* at) override {
    return item.root_record().ReadTree(dkey, connection, found, sink, at);
  }
  bool ResolveNewKeys(DocumentItem& item, NSquemot::GeneralLog* sink) override {
    return item.root_record().ResolveNewKeys(sink, nullptr, nullptr);
  }
  void ReportError(Database& /*connection*/, NSquemot::GeneralLog& /*sink*/) override {}
  NSquemot::GeneralLog* InstanceLog() override { return nullptr; }

 private:
  Database& connection_;
};

// The tables as the generator lays them out, 10 documents with 100 rows in
// each array and a user each, and the read routines from the model.
bool LoadBenchPrepare() {
  BenchClusterParams cluster;
  Database admin(cluster.params, nullptr);
  (void)admin.ExecDirect(nullptr, LoadBenchDropText().c_str());  // a leftover database makes the CREATE below fail
  if (!admin.IsConnected() ||
      !admin.ExecDirect(nullptr, (std::u16string(u"CREATE DATABASE ") + kLoadBenchDatabase).c_str())) {
    return false;
  }
  Database db(cluster.params, kLoadBenchDatabase);
  const auto run = [&db](const std::u16string& sql) { return RunBenchSql(db, sql); };
  const std::u16string documents = NSquemot::ToUtf16(std::to_string(kLoadBenchDocuments));
  const std::u16string rows = NSquemot::ToUtf16(std::to_string(kLoadBenchRows));
  if (!db.IsConnected() || !run(u"CREATE TABLE rt_users (pdk bigint PRIMARY KEY, login varchar(30))") ||
      !run(u"CREATE TABLE rt_orders (pdk bigint PRIMARY KEY, title varchar(40), due timestamp, fdk1 bigint)") ||
      !run(u"INSERT INTO rt_users SELECT g, 'user ' || g FROM generate_series(1, " + documents + u") g") ||
      !run(u"INSERT INTO rt_orders SELECT g, 'order ' || g, LOCALTIMESTAMP, g FROM generate_series(1, " + documents +
           u") g")) {
    return false;
  }
  const auto text = [](std::initializer_list<std::u16string_view> parts) {
    std::u16string joined;
    for (const std::u16string_view part : parts) joined.append(part);
    return joined;
  };
  int first_key = 1'000'000;
  for (const char16_t* table : {u"rt_orders_items", u"rt_orders_parts", u"rt_orders_steps"}) {
    const std::u16string name(table);
    const std::u16string first = NSquemot::ToUtf16(std::to_string(first_key));
    first_key += 1'000'000;
    if (!run(text({u"CREATE TABLE ", name,
                   u" (__deleted__ boolean NOT NULL DEFAULT false, __order__ bigint, psk bigint PRIMARY KEY, tdk "
                   u"bigint NOT NULL, tak bigint NOT NULL, qty numeric(10,2), note varchar(40))"})) ||
        !run(text({u"CREATE INDEX i_", name, u"_tak ON ", name, u" (tak)"})) ||
        !run(
            text({u"INSERT INTO ", name, u" SELECT false, g % ", rows, u", ", first, u" + g, g / ", rows, u" + 1, g / ",
                  rows, u" + 1, g % 7, 'row ' || g FROM generate_series(0, ", documents, u" * ", rows, u" - 1) g"})) ||
        !run(text({u"ANALYZE ", name}))) {
      return false;
    }
  }
  if (!run(u"ANALYZE rt_orders") || !run(u"ANALYZE rt_users")) return false;
  LoadBenchModel& model = LoadBenchSharedModel();
  for (const ArrayDefinition* array : model.ReadArrays()) {
    const RowProcedureTexts texts =
        PostgresRowProcedures(ArrayRowProcedureInputs(*array, kDialectPostgreSql), ArrayRowRoutines(*array));
    if (!run(texts.main_read)) return false;
  }
  return true;
}

bool LoadBenchConnect(benchmark::State& state, BenchClusterParams& cluster, Database& db) {
  if (db.Connect(cluster.params, kLoadBenchDatabase)) return true;
  state.SkipWithError("cannot connect through ODBC");
  return false;
}

// The document read through its cache, the caches emptied before each
// round (not timed).
void BM_ColdLoad(benchmark::State& state) {
  BenchClusterParams cluster;
  Database db;
  if (!LoadBenchConnect(state, cluster, db)) return;
  LoadBenchModel& model = LoadBenchSharedModel();
  LoadBenchLoader loader(db);
  DocumentType& orders_type = model.model.root->document_type();
  DocumentType& users_type = model.users->document_type();
  for (DocumentType* type : {&orders_type, &users_type}) {
    auto cache = std::make_unique<DocumentCache>(*type);
    cache->set_loader(&loader);
    type->documents = std::move(cache);
  }
  auto& orders = static_cast<DocumentCache&>(*orders_type.documents);
  auto& users = static_cast<DocumentCache&>(*users_type.documents);
  bench_support::NullLog log;
  std::int64_t iteration = 0;
  for (auto _ : state) {
    state.PauseTiming();
    (void)orders.Clear();
    (void)users.Clear();
    const std::int64_t key = iteration++ % kLoadBenchDocuments + 1;
    state.ResumeTiming();
    DocumentItem* item = nullptr;
    if (!orders.Acquire(nullptr, key, item, &log) || item == nullptr) {
      state.SkipWithError("the load failed");
      break;
    }
    const ChildSet* rows = item->root_record().FindChildSet(*model.arrays[2]);
    const bool complete = rows != nullptr && rows->records().size() == static_cast<std::size_t>(kLoadBenchRows) &&
                          users.Find(key) != nullptr;
    if (item->IsWriteLockedByMe()) {
      ThreadVisitedItems visited;
      item->ReleaseWriteLevelTree(*visited);
    } else {
      item->ReleaseReadLockTree();
    }
    if (!complete) {
      state.SkipWithError("the load missed rows or the linked user");
      break;
    }
  }
  (void)orders.Clear();
  (void)users.Clear();
  orders_type.documents.reset();
  users_type.documents.reset();
  state.counters["rows"] = kLoadBenchArrays * kLoadBenchRows + 2;
}

// Fetches every row of the current set with its values, bound as the load
// binds them (the read plan's fields, a block at a time, and the row sets'
// "__deleted__" bit); answers how many rows there were, or -1 on failure.
int LoadBenchFetchValues(Database& db, const std::vector<FieldDefinition*>& fields, bool deleted_column) {
  RecordRowBlock block;
  if (!block.Bind(db, fields, deleted_column, nullptr)) return -1;
  int count = 0;
  for (std::size_t rows = 0;; count += static_cast<int>(rows)) {
    if (!block.Fetch(db, nullptr, rows)) return -1;
    if (rows == 0) break;
  }
  return db.SetRowCount(nullptr, 1) && db.UnbindCols(nullptr) ? count : -1;
}

// Reads every row of the current set; answers how many there were.
int LoadBenchDrain(Database& db) {
  int count = 0;
  while (db.Fetch(nullptr)) ++count;
  return count;
}

// The same routines on one connection, every row fetched, nothing built;
// the rounds pause and resume the timing as the load's do.
void BM_SameStatements(benchmark::State& state) {
  BenchClusterParams cluster;
  Database db;
  if (!LoadBenchConnect(state, cluster, db)) return;
  LoadBenchModel& model = LoadBenchSharedModel();
  std::vector<RowRoutines> routines;
  for (const ArrayDefinition* array : model.ReadArrays()) {
    routines.push_back(ArrayRowRoutines(*array));
  }
  std::int64_t key = 0;
  SQLLEN given = 0;
  std::int64_t iteration = 0;
  for (auto _ : state) {
    state.PauseTiming();
    key = iteration++ % kLoadBenchDocuments + 1;
    state.ResumeTiming();
    bool ok = true;
    int rows = 0;
    for (const RowRoutines& read : routines) {
      RoutineCall call(db, nullptr, read.main_read);
      const bool started = call.Start(nullptr, {{&key, 0, 0, &given}}) && call.NextSet();
      if (started) rows += LoadBenchDrain(db);
      ok = call.Finish() && started && ok;
    }
    if (!ok || rows != kLoadBenchArrays * kLoadBenchRows + 2) {
      state.SkipWithError("the routine reads failed");
      break;
    }
  }
  state.counters["rows"] = kLoadBenchArrays * kLoadBenchRows + 2;
}

// The same routines on one connection with every row's values fetched into
// the application's buffers as the load fetches them, nothing built: what
// the load adds to this is the document.
void BM_SameStatementsFetchingValues(benchmark::State& state) {
  BenchClusterParams cluster;
  Database db;
  if (!LoadBenchConnect(state, cluster, db)) return;
  LoadBenchModel& model = LoadBenchSharedModel();
  RecordReadPlans plans;
  std::vector<const RecordReadPlans::Plan*> reads;
  for (const ArrayDefinition* array : model.ReadArrays()) reads.push_back(&plans.Of(*array, false));
  std::int64_t key = 0;
  SQLLEN given = 0;
  std::int64_t iteration = 0;
  for (auto _ : state) {
    state.PauseTiming();
    key = iteration++ % kLoadBenchDocuments + 1;
    state.ResumeTiming();
    bool ok = true;
    int rows = 0;
    for (std::size_t i = 0; i < reads.size(); ++i) {
      RoutineCall call(db, nullptr, reads[i]->routines.main_read);
      const bool started = call.Start(nullptr, {{&key, 0, 0, &given}}) && call.NextSet();
      // Only the root's and the linked user's reads have no deleted bit.
      const int fetched = started ? LoadBenchFetchValues(db, reads[i]->fields, i != 0 && i + 1 != reads.size()) : -1;
      rows += fetched;
      ok = call.Finish() && fetched >= 0 && ok;
    }
    if (!ok || rows != kLoadBenchArrays * kLoadBenchRows + 2) {
      state.SkipWithError("the routine reads failed");
      break;
    }
  }
  state.counters["rows"] = kLoadBenchArrays * kLoadBenchRows + 2;
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!vantorel::FindBenchCluster()) return vantorel::ExitWithoutCluster("document_load_bench");
  if (!vantorel::PrepareProcessOdbcEnvironment()) {
    std::fprintf(stderr, "document_load_bench: cannot prepare the ODBC environment\n");
    return 1;
  }
  if (!vantorel::LoadBenchPrepare()) {
    std::fprintf(stderr, "document_load_bench: cannot prepare the tables and the routines\n");
    vantorel::ReleaseProcessOdbcEnvironment();
    return 1;
  }
  benchmark::RegisterBenchmark("BM_ColdLoad", vantorel::BM_ColdLoad)->Unit(benchmark::kMicrosecond)->UseRealTime();
  benchmark::RegisterBenchmark("BM_SameStatements", vantorel::BM_SameStatements)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_SameStatementsFetchingValues", vantorel::BM_SameStatementsFetchingValues)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  {
    vantorel::BenchClusterParams cluster;
    vantorel::Database admin(cluster.params, nullptr);
    (void)admin.ExecDirect(nullptr, vantorel::LoadBenchDropText().c_str());  // best effort; the next run drops it first
  }
  vantorel::ReleaseProcessOdbcEnvironment();
  return 0;
}

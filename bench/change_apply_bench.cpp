// Applying a save request's change to an order of 300 item rows in memory
// (ItemRecord::ApplyChangeXml): BM_ApplyChange changes every field of every
// row, against BM_SameCallsLibpq, the ps_ calls the save of those rows makes
// on the main and the archive database, sent through libpq's PQexecParams
// to the loopback cluster between a BEGIN and a COMMIT on each (goal: at
// most 0.1 of it, so that the apply never eats the save's budget).
// BM_ApplyUnchanged applies the same layout with no field marked changed
// and counts the allocations per field (goal: none).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <QDomDocument>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "arrays/array_model.h"
#include "bench_cluster.h"
#include "counting_allocator.h"
#include "counting_malloc.h"
#include "database/database.h"
#include "database/odbc/odbc_environment.h"
#include "definitions/arrays/row_procedure_texts.h"
#include "definitions/arrays/row_procedures.h"
#include "definitions/fields/key_sequence.h"
#include "definitions/rights/rights_bitmap.h"
#include "documents/change/change_transaction.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/field_value.h"
#include "documents/node_record.h"
#include "documents/save/save_outputs.h"
#include "foundation/text/utf.h"
#include "libpq_routine_calls.h"
#include "null_log.h"
#include "order_bench_databases.h"
#include "smoke.h"
#include "support/model_builder.h"

namespace vantorel {
namespace {

const int kApplyBenchRows = bench_support::Sized(300, 3);
constexpr char16_t kApplyBenchMain[] = u"vt_change_apply_bench";
constexpr char16_t kApplyBenchArchive[] = u"vt_change_apply_bench_arch";

// The orders type with the change layout: the title on the root, each item
// an element "item" under "items" with its psk and qty, all written by
// role 1.
struct ApplyBenchModel {
  ApplyBenchModel() {
    for (ArrayDefinition* array : {model.root, model.items}) {
      array->key_field->value_spec = KeySequence{};
      array->settings->current_presence.assign(1, 1);
      for (auto& [id, field] : array->fields) field->settings->current_presence.assign(1, 1);
    }
    Show(*model.root, {});
    Show(*model.items, {"items", "item"});
    Place(*model.root->key_field, {"pdk"});
    Place(*model.title, {"title"});
    Place(*model.items->key_field, {"psk"});
    Place(*model.qty, {"qty"});
  }
  static std::vector<QString> Path(std::initializer_list<const char*> names) {
    std::vector<QString> path;
    for (const char* name : names) path.push_back(QString::fromLatin1(name));
    return path;
  }
  static void Show(NodeDefinition& node, std::initializer_list<const char*> path) {
    node.element_path = Path(path);
    node.rights.Reset(1);
    node.rights.Set(0, kRightCurrentView);
  }
  static void Place(FieldDefinition& field, std::initializer_list<const char*> path) {
    field.element_path = Path(path);
    field.rights.Reset(1);
    field.rights.Set(0, kRightCurrentView);
    field.rights.Set(0, kRightThird);
  }
  test_support::ArrayModel model;
};

ApplyBenchModel& ApplyBenchSharedModel() {
  static ApplyBenchModel model;
  return model;
}

// A saved order with its rows and the change texts for them.
struct ApplyBenchDocument {
  explicit ApplyBenchDocument(ApplyBenchModel& model) : cache(model.model.root->document_type()) {
    document = &Document::CreateNew(cache);
    DocumentItem& item = *document->current_item();
    ItemRecord& root = item.root_record();
    for (int i = 0; i < kApplyBenchRows; ++i) {
      auto row = std::make_unique<ItemRecord>(&item, *model.model.items, &root, ItemRecord::WithValues{});
      keys.push_back(*row->Key());
      root.ChildSetOf(*model.model.items).Add(keys.back(), std::move(row));
    }
    item.ClearChanged();
  }
  ~ApplyBenchDocument() {
    (void)document->current_item()->UnlockWrite();
    (void)document->UnlockWrite();
    document->Unpin();
  }
  // Every field changed (with `changed`) or none.
  QString Change(int round, bool changed) const {
    const QString mark = changed ? QStringLiteral(" changed='true'") : QString();
    QString xml = QStringLiteral("<order><title") + mark + QStringLiteral(">round ") + QString::number(round) +
                  QStringLiteral("</title><items>");
    for (std::int64_t key : keys) {
      xml += QStringLiteral("<item psk='") + QString::number(key) + QStringLiteral("'><qty") + mark +
             QStringLiteral(">") + QString::number(round % 100) + QStringLiteral(".25</qty></item>");
    }
    return xml + QStringLiteral("</items></order>");
  }

  DocumentCache cache;
  Document* document = nullptr;
  std::vector<std::int64_t> keys;
};

bool ApplyOnce(ItemRecord& root, const QDomElement& element) {
  SaveOutputs outputs;
  ChangeTransaction transaction(outputs, nullptr);
  ChangeRequestEffects effects;
  bench_support::NullLog log;
  ChangeArguments arguments{transaction, effects};
  arguments.role = 1;
  arguments.log = &log;
  return root.ApplyChangeXml(element, arguments, nullptr);
}

void BM_ApplyChange(benchmark::State& state) {
  ApplyBenchDocument saved(ApplyBenchSharedModel());
  ItemRecord& root = saved.document->current_item()->root_record();
  // Two rounds' texts in turn, so that every apply changes every value.
  QDomDocument doms[2];
  for (int i = 0; i < 2; ++i) (void)doms[i].setContent(saved.Change(i + 1, true));
  int round = 0;
  for (auto _ : state) {
    if (!ApplyOnce(root, doms[round & 1].documentElement())) {
      state.SkipWithError("the apply failed");
      break;
    }
    ++round;
    state.PauseTiming();
    saved.document->current_item()->ClearChanged();
    state.ResumeTiming();
  }
  state.counters["rows"] = kApplyBenchRows + 1;
}

void BM_ApplyUnchanged(benchmark::State& state) {
  ApplyBenchDocument saved(ApplyBenchSharedModel());
  ItemRecord& root = saved.document->current_item()->root_record();
  QDomDocument dom;
  (void)dom.setContent(saved.Change(1, false));
  const QDomElement element = dom.documentElement();
  (void)ApplyOnce(root, element);  // first-use statics
  std::size_t allocations = 0;
  for (auto _ : state) {
    const std::size_t before = bench_support::allocation_count.load() + bench_support::malloc_count.load();
    if (!ApplyOnce(root, element)) {
      state.SkipWithError("the apply failed");
      break;
    }
    allocations = bench_support::allocation_count.load() + bench_support::malloc_count.load() - before;
  }
  // The fields of the root and the rows; what an apply allocates besides
  // (its deferred list, the rows' watch and mirror set-up) is per record.
  const double fields = 4.0 + 4.0 * kApplyBenchRows;
  state.counters["allocations"] = static_cast<double>(allocations);
  state.counters["allocations_per_field"] = static_cast<double>(allocations) / fields;
  state.counters["counts_malloc"] = bench_support::kCountsMalloc ? 1 : 0;
}

void ApplyBenchDrop() {
  for (const char16_t* name : {kApplyBenchMain, kApplyBenchArchive}) DropBenchDatabase(name);
}

// Both databases with the order tables, the model's save routines and a
// saved order.
bool ApplyBenchPrepare() {
  if (!PrepareOrderBenchDatabases(kApplyBenchMain, kApplyBenchArchive, ApplyBenchSharedModel().model)) return false;
  BenchClusterParams cluster;
  Database main(cluster.params, kApplyBenchMain);
  if (!main.IsConnected()) return false;
  // The saved order whose rows the calls update.
  const std::u16string rows =
      u"INSERT INTO rt_orders_items (psk, tdk, tak, qty, __order__) SELECT g, 1, 1, 0, g - 1 FROM "
      u"generate_series(1, " +
      NSquemot::ToUtf16(std::to_string(kApplyBenchRows)) + u") AS g";
  return RunBenchSql(main, u"INSERT INTO rt_orders (pdk, title) VALUES (1, 'order')") && RunBenchSql(main, rows);
}

// The save's calls for the same rows: ps_ for the root and each row on both
// databases, between a BEGIN and a COMMIT on each.
void BM_SameCallsLibpq(benchmark::State& state) {
  PGconn* main = PQconnectdb(LibpqDatabaseConnInfo(kApplyBenchMain).c_str());
  PGconn* archive = PQconnectdb(LibpqDatabaseConnInfo(kApplyBenchArchive).c_str());
  if (PQstatus(main) != CONNECTION_OK || PQstatus(archive) != CONNECTION_OK) {
    state.SkipWithError("cannot connect through libpq");
    PQfinish(main);
    PQfinish(archive);
    return;
  }
  ApplyBenchModel& model = ApplyBenchSharedModel();
  const RowRoutines root = ArrayRowRoutines(*model.model.root);
  const RowRoutines items = ArrayRowRoutines(*model.model.items);
  const std::string root_main = LibpqCallText(root.main_save);
  const std::string root_archive = LibpqCallText(root.archive_save);
  const std::string row_main = LibpqCallText(items.main_save);
  const std::string row_archive = LibpqCallText(items.archive_save);
  std::vector<std::string> keys;
  std::vector<std::string> orders;
  for (int i = 0; i < kApplyBenchRows; ++i) {
    keys.push_back(std::to_string(i + 1));
    orders.push_back(std::to_string(i));
  }
  const char* document = "1";
  const char* time = "2026-06-09 10:13:20.250";
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    const std::string title = "round " + std::to_string(round);
    const std::string qty = std::to_string(round % 100) + ".25";
    state.ResumeTiming();
    bool ok = LibpqCommand(main, "BEGIN") && LibpqCommand(archive, "BEGIN");
    ok = ok && LibpqStatusCall(main, root_main, {"0", document, title.c_str(), nullptr});
    ok = ok && LibpqStatusCall(archive, root_archive,
                               {"0", document, title.c_str(), nullptr, "31", nullptr, time, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr});
    for (std::size_t i = 0; ok && i < keys.size(); ++i) {
      ok = LibpqStatusCall(main, row_main,
                           {"0", keys[i].c_str(), document, document, qty.c_str(), orders[i].c_str(), "false"}) &&
           LibpqStatusCall(archive, row_archive,
                           {"0", keys[i].c_str(), document, document, qty.c_str(), orders[i].c_str(), "false", time});
    }
    ok = ok && LibpqCommand(main, "COMMIT") && LibpqCommand(archive, "COMMIT");
    if (!ok) {
      state.SkipWithError(PQerrorMessage(main));
      break;
    }
  }
  state.counters["rows"] = kApplyBenchRows + 1;
  PQfinish(main);
  PQfinish(archive);
}

int RunApplyBench(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("BM_ApplyChange", BM_ApplyChange)->Unit(benchmark::kMicrosecond)->UseRealTime();
  benchmark::RegisterBenchmark("BM_ApplyUnchanged", BM_ApplyUnchanged)->Unit(benchmark::kMicrosecond)->UseRealTime();
  const bool cluster = FindBenchCluster() != nullptr && PrepareProcessOdbcEnvironment();
  if (cluster && ApplyBenchPrepare()) {
    benchmark::RegisterBenchmark("BM_SameCallsLibpq", BM_SameCallsLibpq)->Unit(benchmark::kMicrosecond)->UseRealTime();
  } else {
    std::fprintf(stderr, "change_apply_bench: no cluster; the libpq reference does not run\n");
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (cluster) {
    ApplyBenchDrop();
    ReleaseProcessOdbcEnvironment();
  }
  return 0;
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  try {
    return vantorel::RunApplyBench(argc, argv);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "change_apply_bench: %s\n", failure.what());
    return 1;
  }
}

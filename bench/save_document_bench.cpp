// The save of one cached invoice whose three item rows changed, as a
// request of save-document through the context of an instance prepared
// with the canonical definitions: its begins, the ps_ calls of the rows and
// of the root on both databases, the trigger procedure the invoice names
// (installed here, it answers 0) and both commits. Against
// BM_SameCallsLibpq, the same statements sent through libpq's PQexecParams
// with text values on connections of the same role (goal: at most 1.3
// times). BM_EightContendingSavers runs eight threads that save pairs of
// four invoices, every other thread in reverse order, and counts the lock
// passes that had to start again.
//
// The instance comes up on a cluster of its own under the server tests'
// preparation fixture, so the benchmarks run inside one test of it.
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "actions/documents/document_save.h"
#include "bench_context_caller.h"
#include "bench_in_fixture.h"
#include "instance_preparation_live.h"
#include "libpq_routine_calls.h"
#include "smoke.h"

namespace vantorel {
namespace {

constexpr char16_t kBenchTrigger[] = u"vt_save_bench_trigger";
constexpr int kContendingThreads = 8;

// The invoice's three rows all changed to `text`.
QDomDocument ThreeChangedRows(const std::string& dkey, const std::vector<std::string>& rows, const std::string& text) {
  std::string items;
  for (const std::string& row : rows) {
    items.append("<item skey='").append(row).append("'><description changed='true'>").append(text);
    items += "</description></item>";
  }
  return ParsedBenchRequest("<save-document><invoice dkey='" + dkey + "'><items>" + items +
                            "</items></invoice></save-document>");
}

struct SavedInvoice {
  std::string dkey;
  std::vector<std::string> rows;
};

class SaveDocumentBench : public InstancePreparationLive {
 protected:
  // A new invoice with three items, saved once so that the rounds update it
  // and it stays in the cache.
  bool SaveInvoice(AppContext& context, BenchContextCaller& saver, Database& main, SavedInvoice& invoice) {
    const QDomDocument request = ParsedBenchRequest(
        "<save-document><invoice dkey='#1'><kind changed='true'>invoice</kind><items>"
        "<item skey='#a'><description changed='true'>a</description></item>"
        "<item skey='#b'><description changed='true'>b</description></item>"
        "<item skey='#c'><description changed='true'>c</description></item></items></invoice></save-document>");
    if (!saver.Run(context, request)) {
      std::fprintf(stderr, "save_document_bench: the first save failed: %s\n", saver.reply().c_str());
      return false;
    }
    invoice.dkey = QueryText(main, u"SELECT max(pdk)::text FROM rt_invoice");
    for (const char16_t* description : {u"a", u"b", u"c"}) {
      invoice.rows.push_back(QueryText(
          main, u"SELECT psk::text FROM rt_invoice_items WHERE description = '" + std::u16string(description) + u"'"));
    }
    return true;
  }

  void TestBody() override;
};

void BM_SaveThroughContext(benchmark::State& state, AppContext* context, const SavedInvoice* invoice) {
  BenchContextCaller saver(false);
  const QDomDocument requests[2] = {ThreeChangedRows(invoice->dkey, invoice->rows, "x"),
                                    ThreeChangedRows(invoice->dkey, invoice->rows, "y")};
  // The first request opens the connections, which a worker keeps.
  if (!saver.Run(*context, requests[0])) {
    state.SkipWithError(saver.reply().c_str());
    return;
  }
  std::size_t round = 0;
  for (auto _ : state) {
    if (!saver.Run(*context, requests[++round % 2])) {
      state.SkipWithError(saver.reply().c_str());
      break;
    }
  }
}

// One statement of the reference, on the main or the archive connection.
struct LibpqStatement {
  bool archive;
  std::string text;
  std::vector<std::string> values;  // "" sends NULL
};

std::string CallText(const char* verb, const std::string& name, int parameters) {
  std::string text = std::string(verb) + " " + name + "(";
  for (int i = 1; i <= parameters; ++i) text += (i > 1 ? ",$" : "$") + std::to_string(i);
  return text + ")";
}

// What one save of the invoice with its three rows changed to `text` sends,
// in its order and with the values it binds (read from the server's
// statement log): both begins, ps_ of the root and of each row on the main
// and the archive database, the trigger with the invoice's key, both commits.
std::vector<LibpqStatement> SameStatements(const SavedInvoice& invoice, const std::string& text) {
  const std::string& dkey = invoice.dkey;
  const std::string stamp = "2026-12-17 09:10:49.739";
  const std::vector<std::string> root = {"0",
                                         dkey,
                                         "",
                                         dkey,
                                         "1900-01-01 00:00:00",
                                         "1900-01-01 00:00:00",
                                         "0",
                                         "CZK",
                                         "f",
                                         "",
                                         "invoice",
                                         "0",
                                         "",
                                         "f",
                                         "f",
                                         "2026-12-17 00:00:00",
                                         "1970-01-01 09:10:49",
                                         "2026-12-17 00:00:00",
                                         "1970-01-01 09:10:49",
                                         "0",
                                         "0"};
  std::vector<std::string> root_archive = root;
  for (const std::string& value : {std::string("0"), std::string(), stamp, std::string(), std::string(), std::string(),
                                   std::string(), std::string(), std::string()}) {
    root_archive.push_back(value);
  }
  std::vector<LibpqStatement> statements = {{false, "BEGIN", {}},
                                            {true, "BEGIN", {}},
                                            {false, CallText("CALL", "ps_invoice", 21), root},
                                            {true, CallText("CALL", "ps_invoice", 30), root_archive}};
  for (std::size_t i = 0; i < invoice.rows.size(); ++i) {
    std::vector<std::string> row = {"0", invoice.rows[i], dkey, dkey, text, "1", "0", std::to_string(i + 1), "f"};
    statements.push_back({false, CallText("CALL", "ps_invoice_items", 9), row});
    row.push_back(stamp);
    statements.push_back({true, CallText("CALL", "ps_invoice_items", 10), row});
  }
  statements.push_back({false, CallText("SELECT", NSquemot::ToUtf8(kBenchTrigger), 1), {dkey}});
  statements.push_back({false, "COMMIT", {}});
  statements.push_back({true, "COMMIT", {}});
  return statements;
}

bool RunStatements(PGconn* main, PGconn* archive, const std::vector<LibpqStatement>& statements,
                   const std::vector<std::vector<const char*>>& values) {
  for (std::size_t i = 0; i < statements.size(); ++i) {
    const LibpqStatement& statement = statements[i];
    PGresult* result = PQexecParams(statement.archive ? archive : main, statement.text.c_str(),
                                    static_cast<int>(values[i].size()), nullptr, values[i].data(), nullptr, nullptr, 0);
    // A routine's status and the trigger's answer come back 0 in the first column.
    const ExecStatusType status = PQresultStatus(result);
    const bool ok = status == PGRES_COMMAND_OK || (status == PGRES_TUPLES_OK && PQntuples(result) == 1 &&
                                                   std::string(PQgetvalue(result, 0, 0)) == "0");
    if (!ok) std::fprintf(stderr, "%s: %s\n", statement.text.c_str(), PQresultErrorMessage(result));
    PQclear(result);
    if (!ok) return false;
  }
  return true;
}

std::vector<std::vector<const char*>> ValuesOf(const std::vector<LibpqStatement>& statements) {
  std::vector<std::vector<const char*>> values;
  for (const LibpqStatement& statement : statements) {
    values.emplace_back();
    for (const std::string& value : statement.values) values.back().push_back(value.empty() ? nullptr : value.c_str());
  }
  return values;
}

void BM_SameCallsLibpq(benchmark::State& state, const SavedInvoice* invoice) {
  const LibpqDatabasePair databases(kMain, kArchive);
  if (!databases.open()) {
    state.SkipWithError("cannot connect through libpq");
    return;
  }
  const std::vector<LibpqStatement> statements[2] = {SameStatements(*invoice, "x"), SameStatements(*invoice, "y")};
  const std::vector<std::vector<const char*>> values[2] = {ValuesOf(statements[0]), ValuesOf(statements[1])};
  std::size_t round = 0;
  for (auto _ : state) {
    ++round;
    if (!RunStatements(databases.main, databases.archive, statements[round % 2], values[round % 2])) {
      state.SkipWithError("a statement failed");
      break;
    }
  }
}

void BM_EightContendingSavers(benchmark::State& state, AppContext* context, const std::vector<std::string>* keys) {
  const int rounds = bench_support::Sized(20, 2);
  uint64_t restarts = 0;
  int failed = 0;
  for (auto _ : state) {
    const uint64_t before = SaveLockPassRestarts();
    std::atomic<int> failures{0};
    std::vector<std::thread> savers;
    savers.reserve(kContendingThreads);
    for (int t = 0; t < kContendingThreads; ++t) {
      savers.emplace_back([&, t] {
        BenchContextCaller saver(false);
        const std::string& first = (*keys)[static_cast<std::size_t>(t) % keys->size()];
        const std::string& second = (*keys)[static_cast<std::size_t>(t + 1) % keys->size()];
        const bool reverse = t % 2 == 1;
        for (int round = 0; round < rounds; ++round) {
          std::string note = "<note changed='true'>t" + std::to_string(t);
          note.append("r").append(std::to_string(round)).append("</note>");
          std::string text = "<save-document transactional='true'><invoice dkey='";
          text.append(reverse ? second : first).append("'>").append(note).append("</invoice><invoice dkey='");
          text.append(reverse ? first : second).append("'>").append(note).append("</invoice></save-document>");
          const QDomDocument request = ParsedBenchRequest(text);
          if (!saver.Run(*context, request)) failures.fetch_add(1);
        }
      });
    }
    for (std::thread& saver : savers) saver.join();
    restarts += SaveLockPassRestarts() - before;
    failed += failures.load();
  }
  if (failed != 0) state.SkipWithError("saves failed");
  const double saves = static_cast<double>(state.iterations()) * kContendingThreads * rounds;
  state.counters["saves_per_s"] = benchmark::Counter(saves, benchmark::Counter::kIsRate);
  state.counters["lock_pass_restarts"] = static_cast<double>(restarts);
}

void SaveDocumentBench::TestBody() {
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    AppContext& context = *instance.app_context();
    const std::unique_ptr<Database> main = Owner(kMain);
    // The trigger procedure every save of an invoice calls with its key.
    ASSERT_TRUE(main->ExecDirect(nullptr, (u"CREATE FUNCTION " + std::u16string(kBenchTrigger) +
                                           u"(bigint) RETURNS integer LANGUAGE sql AS 'SELECT 0'")
                                              .c_str()));
    ASSERT_TRUE(main->ResetStatement(nullptr, false));
    context.FindDocumentType(u"invoice")->root_array->procedure_name = kBenchTrigger;
    BenchContextCaller saver(false);
    SavedInvoice invoice;
    ASSERT_TRUE(SaveInvoice(context, saver, *main, invoice));
    std::vector<std::string> keys;
    for (int i = 0; i < 4; ++i) {
      SavedInvoice contended;
      ASSERT_TRUE(SaveInvoice(context, saver, *main, contended));
      keys.push_back(contended.dkey);
    }
    benchmark::RegisterBenchmark("BM_SaveThroughContext", BM_SaveThroughContext, &context, &invoice)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_SameCallsLibpq", BM_SameCallsLibpq, &invoice)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_EightContendingSavers", BM_EightContendingSavers, &context, &keys)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(bench_support::Sized(5, 1));
    benchmark::RunSpecifiedBenchmarks();
  })) << Lines(world.log.captured);
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  return bench_support::RunBenchInFixture<vantorel::InstancePreparationLive, vantorel::SaveDocumentBench>(
      argc, argv, "save_document_bench", "SaveDocumentBench");
}

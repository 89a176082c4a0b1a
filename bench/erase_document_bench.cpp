// The erase of one invoice with 20 item rows, five logged fields each (two
// more than the erase copy's items hold: a code by hash and a discount
// purely) and the note, as a request of erase-document through the context of an
// instance prepared with the erase copy of the canonical definitions: both
// begins, the protocol's header, document, row and field entries, the
// existence check, the archive's listing read through its two cursors, the
// erase routines on both databases and both commits. The erase changes the
// values once; every later round erases the same rows again, with the same
// calls. Against BM_SameEraseCallsLibpq, the same statements sent through
// libpq's PQexecParams with text values (goal: at most 1.3 times).
//
// The instance comes up on a cluster of its own under the server tests'
// preparation fixture, so the benchmarks run inside one test of it.
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_context_caller.h"
#include "bench_in_fixture.h"
#include "erase_definitions.h"
#include "instance_preparation_live.h"
#include "libpq_routine_calls.h"
#include "smoke.h"

namespace vantorel {
namespace {

constexpr int kItemRows = 20;

// The invoice as the archive lists it: its key and history id, and each
// item row's key and history id.
struct ErasedInvoice {
  std::string dkey;
  std::string history;
  std::vector<std::pair<std::string, std::string>> rows;
};

void BM_EraseThroughContext(benchmark::State& state, AppContext* context, const ErasedInvoice* invoice) {
  BenchContextCaller eraser(true);
  const QDomDocument request =
      ParsedBenchRequest("<erase-document><item type='invoice' pdk='" + invoice->dkey + "'/></erase-document>");
  // The first request opens the connections, which a worker keeps.
  if (!eraser.Run(*context, request)) {
    state.SkipWithError(eraser.reply().c_str());
    return;
  }
  for (auto _ : state) {
    if (!eraser.Run(*context, request)) {
      state.SkipWithError(eraser.reply().c_str());
      break;
    }
  }
}

// One statement on main or the archive; "" sends NULL; `id` takes the
// value of the result's column 1 (an INOUT id) for the statements after it,
// which name it as "#eid", "#did" or "#aid".
struct EraseStatement {
  bool archive;
  std::string text;
  std::vector<std::string> values;
  std::string id;
};

std::string EraseCall(const std::string& name, int parameters) {
  std::string text = "CALL " + name + "(";
  for (int i = 1; i <= parameters; ++i) text += (i > 1 ? ",$" : "$") + std::to_string(i);
  return text + ")";
}

// What one erase of the invoice sends, in its order, with the values it
// binds. The digests are texts of the right length: the server's side
// computes them, the reference only sends them.
std::vector<EraseStatement> SameEraseStatements(const ErasedInvoice& invoice) {
  const std::string digest(128, 'A');
  std::vector<EraseStatement> statements = {
      {false, "BEGIN", {}, ""},
      {true, "BEGIN", {}, ""},
      {false, EraseCall("pradderase", 5), {"0", "0", "", "t", "0"}, "#eid"},
      {false, "SELECT * FROM pa_invoice($1)", {invoice.dkey}, ""},
      {false, EraseCall("pradderasedoc", 5), {"0", "#eid", "invoice", invoice.dkey, "0"}, "#did"},
      // One round trip, as the server's batch: the key is a number the
      // reference writes itself.
      {true, "CALL pa_invoice(" + invoice.dkey + ",NULL,NULL);FETCH ALL FROM \"pa_invoice_1\"", {}, ""},
      {false,
       EraseCall("pradderasearray", 8),
       {"0", "#did", "rt_invoice", invoice.dkey, invoice.history, "800", "", "0"},
       "#aid"},
      {false, EraseCall("pradderasefield", 6), {"0", "#aid", "note", "816", "", ""}, ""},
      {true, "FETCH ALL FROM \"pa_invoice_2\"", {}, ""},
  };
  for (const auto& [key, history] : invoice.rows) {
    statements.push_back({false,
                          EraseCall("pradderasearray", 8),
                          {"0", "#did", "rt_invoice_items", key, history, "802", "", "0"},
                          "#aid"});
    statements.push_back({false, EraseCall("pradderasefield", 6), {"0", "#aid", "description", "840", "", digest}, ""});
    statements.push_back({false, EraseCall("pradderasefield", 6), {"0", "#aid", "quantity", "841", "", ""}, ""});
    statements.push_back({false, EraseCall("pradderasefield", 6), {"0", "#aid", "unit_price", "842", "", digest}, ""});
    statements.push_back({false, EraseCall("pradderasefield", 6), {"0", "#aid", "item_code", "843", "", digest}, ""});
    statements.push_back({false, EraseCall("pradderasefield", 6), {"0", "#aid", "discount", "844", "", ""}, ""});
  }
  statements.push_back({true, EraseCall("pe_invoice", 2), {"0", invoice.dkey}, ""});
  statements.push_back({false, EraseCall("pe_invoice", 2), {"0", invoice.dkey}, ""});
  statements.push_back({true, "COMMIT", {}, ""});
  statements.push_back({false, "COMMIT", {}, ""});
  return statements;
}

bool RunEraseStatements(PGconn* main, PGconn* archive, const std::vector<EraseStatement>& statements) {
  std::vector<std::pair<std::string, std::string>> ids;
  std::vector<const char*> values;
  for (const EraseStatement& statement : statements) {
    values.clear();
    for (const std::string& value : statement.values) {
      const char* bound = value.empty() ? nullptr : value.c_str();
      for (const auto& [name, id] : ids) {
        if (value == name) bound = id.c_str();
      }
      values.push_back(bound);
    }
    PGconn* connection = statement.archive ? archive : main;
    // A batch of two commands goes as one simple query.
    PGresult* result = values.empty()
                           ? PQexec(connection, statement.text.c_str())
                           : PQexecParams(connection, statement.text.c_str(), static_cast<int>(values.size()), nullptr,
                                          values.data(), nullptr, nullptr, 0);
    const ExecStatusType status = PQresultStatus(result);
    const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (!ok) std::fprintf(stderr, "%s: %s\n", statement.text.c_str(), PQresultErrorMessage(result));
    if (ok && !statement.id.empty() && PQntuples(result) == 1 && PQnfields(result) > 1) {
      bool found = false;
      for (auto& [name, id] : ids) {
        if (name == statement.id) {
          id = PQgetvalue(result, 0, 1);
          found = true;
        }
      }
      if (!found) ids.emplace_back(statement.id, PQgetvalue(result, 0, 1));
    }
    PQclear(result);
    if (!ok) return false;
  }
  return true;
}

void BM_SameEraseCallsLibpq(benchmark::State& state, const ErasedInvoice* invoice) {
  const LibpqDatabasePair databases(kMain, kArchive);
  if (!databases.open()) {
    state.SkipWithError("cannot connect through libpq");
    return;
  }
  const std::vector<EraseStatement> statements = SameEraseStatements(*invoice);
  for (auto _ : state) {
    if (!RunEraseStatements(databases.main, databases.archive, statements)) {
      state.SkipWithError("a statement failed");
      break;
    }
  }
}

class EraseDocumentBench : public InstancePreparationLive {
 protected:
  void TestBody() override;
};

void EraseDocumentBench::TestBody() {
  const test_support::TemporaryDirectory definitions;
  definitions_dir_ = test_support::WriteEraseDefinitions(
      definitions, {{"<field xds-id=\"842\" name=\"unit_price\"",
                     "<field xds-id=\"843\" name=\"item_code\" x-source=\"/items/item/item_code\" d-type=\"varc(40)\" "
                     "nullable=\"true\" erase=\"hash\" erase-value=\"-\"/>\n  <field xds-id=\"844\" name=\"discount\" "
                     "x-source=\"/items/item/discount\" d-type=\"numb(5,2)\" nullable=\"true\" erase=\"pure\" "
                     "erase-value=\"0\"/>\n  <field xds-id=\"842\" name=\"unit_price\""}});
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    AppContext& context = *instance.app_context();
    const std::unique_ptr<Database> archive = Owner(kArchive);
    BenchContextCaller eraser(true);
    std::string rows;
    for (int i = 0; i < kItemRows; ++i) {
      rows += "<item skey='#r" + std::to_string(i) + "'><description changed='true'>row " + std::to_string(i) +
              "</description><quantity changed='true'>2</quantity><unit_price changed='true'>10.50</unit_price>"
              "</item>";
    }
    ASSERT_TRUE(eraser.Run(context, ParsedBenchRequest("<save-document><invoice dkey='#i'><issue_date changed='true'>"
                                                       "2026-03-01</issue_date><due_date changed='true'>2026-03-15"
                                                       "</due_date><note changed='true'>n</note><items>" +
                                                       rows + "</items></invoice></save-document>")))
        << eraser.reply();
    ErasedInvoice invoice;
    invoice.dkey = QueryText(*archive, u"SELECT max(pdk)::text FROM rt_invoice");
    const std::u16string key = NSquemot::ToUtf16(invoice.dkey);
    // The two added fields are no role's to save: their values are written
    // into both databases here.
    const std::unique_ptr<Database> main = Owner(kMain);
    for (Database* database : {main.get(), archive.get()}) {
      if (!database->ExecDirect(nullptr, (u"UPDATE rt_invoice_items SET item_code = 'C-' || psk, discount = 1.25 "
                                          u"WHERE tdk = " +
                                          key)
                                             .c_str()) ||
          !database->ResetStatement(nullptr, false)) {
        FAIL() << "the added fields were not written";
      }
    }
    invoice.history = QueryText(*archive, u"SELECT max(__histid__)::text FROM rt_invoice WHERE pdk = " + key);
    for (int i = 0; i < kItemRows; ++i) {
      // The i-th row by key: "WHERE tdk = K ORDER BY psk OFFSET i LIMIT 1".
      std::u16string row = u" FROM rt_invoice_items WHERE tdk = ";
      row.append(key).append(u" ORDER BY psk OFFSET ").append(NSquemot::ToUtf16(std::to_string(i)));
      row.append(u" LIMIT 1");
      invoice.rows.emplace_back(QueryText(*archive, u"SELECT psk::text" + row),
                                QueryText(*archive, u"SELECT __histid__::text" + row));
    }
    benchmark::RegisterBenchmark("BM_EraseThroughContext", BM_EraseThroughContext, &context, &invoice)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_SameEraseCallsLibpq", BM_SameEraseCallsLibpq, &invoice)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    // Whichever side ran last logged each row's five fields and the note.
    EXPECT_EQ(QueryInt(*main,
                       u"SELECT count(*)::integer FROM tblerasedfield f JOIN tblerasedarray a ON a.id = f.aid "
                       u"WHERE a.did = (SELECT max(id) FROM tbleraseddoc)"),
              5 * kItemRows + 1);
  })) << Lines(world.log.captured);
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  return bench_support::RunBenchInFixture<vantorel::InstancePreparationLive, vantorel::EraseDocumentBench>(
      argc, argv, "erase_document_bench", "EraseDocumentBench");
}

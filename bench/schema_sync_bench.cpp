// Queuing a schema pass's routines and views against a snapshot that holds
// them all unchanged: what every start of an instance pays on PostgreSQL,
// where each text is compared with the server's stored form.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "database/ddl/sql_statement_list.h"
#include "database/odbc/db_connect_params.h"
#include "database/schema/existing_schema.h"
#include "database/schema/existing_schema_fill.h"
#include "database/sync/routine_sync.h"
#include "database/sync/view_sync.h"
#include "smoke.h"

namespace vantorel {
namespace {

// A smoke run compares a few of each.
const int kRoutines = bench_support::Sized(2000, 20);
const int kViews = bench_support::Sized(300, 3);

std::u16string Number(int n) {
  std::u16string text;
  for (char c : std::to_string(n)) text += static_cast<char16_t>(c);
  return text;
}

// A procedure body of a typical size (about 1500 characters).
std::u16string Body(int n) {
  std::u16string body = u"\nBEGIN\n";
  for (int line = 0; line < 20; ++line) {
    body +=
        u"  UPDATE doc_" + Number(n) + u" SET state = state + 1 WHERE id = item AND row_key > " + Number(line) + u";\n";
  }
  return body + u"  status := 0;\nEND\n";
}

struct Pass {
  ExistingSchema snapshot;
  std::vector<std::u16string> routines;
  std::vector<std::u16string> views;
};

Pass& UnchangedPass() {
  static const std::unique_ptr<Pass> pass = [] {
    auto made = std::make_unique<Pass>();
    ExistingSchemaFill fill;
    for (int n = 0; n < kRoutines; ++n) {
      const std::u16string name = u"prdoc_" + Number(n);
      fill.AddProcedure(name, u"CREATE OR REPLACE PROCEDURE public." + name +
                                  u"(IN item bigint, INOUT status integer)\n LANGUAGE plpgsql\nAS $procedure$" +
                                  Body(n) + u"$procedure$\n");
      made->routines.push_back(u"CREATE OR REPLACE PROCEDURE public." + name +
                               u"(IN item bigint, INOUT status integer)\nLANGUAGE plpgsql\nAS $$" + Body(n) + u"$$");
    }
    for (int n = 0; n < kViews; ++n) {
      const std::u16string name = u"v_doc_" + Number(n);
      fill.AddView(
          name, u" SELECT d.id,\n    d.state,\n    d.title\n   FROM doc_" + Number(n) + u" d\n  WHERE (d.state > 0);");
      made->views.push_back(u"CREATE OR REPLACE VIEW " + name + u" AS SELECT d.id, d.state, d.title FROM doc_" +
                            Number(n) + u" d WHERE (d.state > 0)");
    }
    // A snapshot that cannot be filled makes the pass queue objects, which
    // the benchmark reports.
    (void)fill.Fill(made->snapshot, kDialectPostgreSql);
    return made;
  }();
  return *pass;
}

void BM_UnchangedPostgresPass(benchmark::State& state) {
  Pass& pass = UnchangedPass();
  for (auto _ : state) {
    SqlStatementList routines;
    for (const std::u16string& routine : pass.routines) {
      std::u16string text = routine;
      benchmark::DoNotOptimize(SyncProcedure(text, pass.snapshot, routines, false, true, u"vt_logins"));
    }
    for (const std::u16string& view : pass.views) {
      std::u16string text = view;
      benchmark::DoNotOptimize(SyncView(text, pass.snapshot, routines, false, 0xFFFF, u"vt_logins"));
    }
    if (!routines.Empty()) state.SkipWithError("an unchanged object was queued");
  }
  state.SetItemsProcessed(state.iterations() * (kRoutines + kViews));
}
BENCHMARK(BM_UnchangedPostgresPass)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantorel

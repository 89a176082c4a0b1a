#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>

#include "counting_allocator.h"
#include "definitions/definition_context.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "foundation/text/utf.h"
#include "null_log.h"
#include "server_core/settings/server_settings.h"

// The table finder in counting mode, as the sql-query action runs it on every
// request: a query over the invoice, its customer, its items and its files of
// the canonical definitions. Once the fields it names have their entries, a
// call must allocate nothing; the counting allocator shows it per call.

namespace {

using bench_support::NullLog;

constexpr std::u16string_view kThreeJoinQuery =
    u"select tb.pdk, tb.number, tb.total, c.name, it.description from rt_invoice as tb "
    u"join rt_customer as c on c.pdk = tb.fdk1 "
    u"join rt_invoice_items as it on it.tdk = tb.pdk "
    u"join rt_invoice_files as f on f.tdk = tb.pdk "
    u"where tb.paid = 0 and tb.kind = 'credit' and c.name like 'a%' and it.quantity > 10 "
    u"and f.document_size > 0 order by tb.issue_date";

// The finder looks columns up among the fields of role 1's current
// definition by name, a map that the fields' linking fills. The load alone
// leaves it empty, so it is filled here the same way; a name that is there
// already is kept, so this does nothing after a full validation.
void IndexCurrentFieldNames(vantorel::DefinitionContext& context) {
  for (vantorel::DocumentType* type : context.document_types()) {
    for (const auto& entry : type->arrays_by_table) {
      vantorel::ArrayDefinition& array = *entry.value;
      for (const auto& [id, field] : array.current_fields) {
        (void)array.current_fields_by_name.Insert(field->Name(), field);  // a taken name keeps its first field
      }
    }
  }
}

// Times the calls after the first one, which made the entries of the fields.
void TimeCounting(benchmark::State& state, vantorel::DefinitionContext& context) {
  IndexCurrentFieldNames(context);
  if (!context.FindSqlTables(kThreeJoinQuery, false)) {
    state.SkipWithError("the query names no countable field");
    return;
  }
  const std::size_t before = bench_support::allocation_count.load(std::memory_order_relaxed);
  for (auto _ : state) benchmark::DoNotOptimize(context.FindSqlTables(kThreeJoinQuery, false));
  const std::size_t allocations = bench_support::allocation_count.load(std::memory_order_relaxed) - before;
  state.counters["allocations"] = static_cast<double>(allocations);
  state.counters["fields_counted"] = static_cast<double>(context.query_field_usage().size());
}

void BM_FindSqlTablesCountingThreeJoins(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "vantorel-finder-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("no settings directory");
    return;
  }
  const std::filesystem::path directory(pattern);
  {
    NullLog log;
    vantorel::ServerSettings settings(vantorel::SettingsSource{&log, directory.string() + "/", "instance", false});
    vantorel::DefinitionContext context(settings, log);
    const std::u16string definitions = NSquemot::ToUtf16(std::string(VANTOREL_SOURCE_DIR) + "/data/definitions/");
    if (context.LoadDefinitions(log, definitions, settings)) {
      TimeCounting(state, context);
    } else {
      state.SkipWithError("the canonical definitions did not load");
    }
  }
  std::filesystem::remove_all(directory);
}
BENCHMARK(BM_FindSqlTablesCountingThreeJoins);

}  // namespace

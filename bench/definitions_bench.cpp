#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "counting_allocator.h"
#include "definitions/definition_context.h"
#include "definitions/fields/data_field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "null_log.h"
#include "server_core/settings/server_settings.h"

// The two questions every document read and write asks of the definition
// model: a rights bit of a type, node or field, and a field by its name.
// Neither may allocate; the counting allocator shows it per call.

namespace {

using bench_support::NullLog;

constexpr uint16_t kRoleCount = 64;
constexpr uint32_t kFieldCount = 200;

vantorel::DefinitionContext& WithRoleCount(vantorel::DefinitionContext& context) {
  context.set_role_count(kRoleCount);
  return context;
}

// A type with a root array of 200 fields, every role given a mix of rights.
class Model {
 public:
  Model()
      : settings_(vantorel::SettingsSource{&log_, "/nonexistent-vantorel-bench/", "absent", false}),
        context_(settings_, log_),
        type_(WithRoleCount(context_), u"doc", 0, false, false) {
    type_.root_array = std::make_unique<vantorel::ArrayDefinition>(log_, 1, type_, u"rt_doc", nullptr);
    vantorel::ArrayDefinition& root = *type_.root_array;
    for (uint32_t index = 0; index < kFieldCount; ++index) {
      std::u16string name = u"field_";
      for (char digit : std::to_string(index * 7919 % 100000)) name.push_back(static_cast<char16_t>(digit));
      names_.push_back(name);
      auto field = std::make_unique<vantorel::DataFieldDefinition>(log_, 100 + index, root, name);
      (void)root.current_fields_by_name.Insert(name, field.get());  // names are distinct
      root.fields[field->id] = std::move(field);
    }
    for (uint16_t role = 0; role < kRoleCount; role += 3) {
      type_.settings->current_presence[role] = 1;
      root.settings->current_presence[role] = 1;
      root.fields.begin()->second->settings->current_presence[role] = 1;
    }
    type_.BuildRights();
    root.BuildRights();
    root.fields.begin()->second->BuildRights();
  }

  vantorel::DocumentType& type() { return type_; }
  vantorel::ArrayDefinition& root() { return *type_.root_array; }
  vantorel::FieldDefinition& field() { return *root().fields.begin()->second; }
  const std::vector<std::u16string>& names() const { return names_; }

 private:
  NullLog log_;
  vantorel::ServerSettings settings_;
  vantorel::DefinitionContext context_;
  vantorel::DocumentType type_;
  std::vector<std::u16string> names_;
};

template <typename Ask>
void RoleBitCalls(benchmark::State& state, Ask ask) {
  Model model;
  uint32_t role_index = 0;
  const std::size_t before = bench_support::allocation_count.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(ask(model, role_index, static_cast<uint8_t>(role_index % 3)));
    role_index = (role_index + 1) % kRoleCount;
  }
  state.counters["allocs_per_call"] = benchmark::Counter(
      static_cast<double>(bench_support::allocation_count.load() - before), benchmark::Counter::kAvgIterations);
}

void BM_TypeRoleBit(benchmark::State& state) {
  RoleBitCalls(state, [](Model& model, uint32_t role, uint8_t kind) { return model.type().RoleBit(role, kind); });
}
void BM_NodeRoleBit(benchmark::State& state) {
  RoleBitCalls(state, [](Model& model, uint32_t role, uint8_t kind) { return model.root().RoleBit(role, kind % 2); });
}
void BM_FieldRoleBit(benchmark::State& state) {
  RoleBitCalls(state, [](Model& model, uint32_t role, uint8_t kind) { return model.field().RoleBit(role, kind); });
}

// Every name in turn, as a view of text the caller already holds.
void BM_FieldByName(benchmark::State& state) {
  Model model;
  std::vector<std::u16string_view> views(model.names().begin(), model.names().end());
  std::size_t next = 0;
  const std::size_t before = bench_support::allocation_count.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(model.root().FieldByName(views[next]));
    next = next + 1 == views.size() ? 0 : next + 1;
  }
  state.counters["allocs_per_call"] = benchmark::Counter(
      static_cast<double>(bench_support::allocation_count.load() - before), benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_TypeRoleBit);
BENCHMARK(BM_NodeRoleBit);
BENCHMARK(BM_FieldRoleBit);
BENCHMARK(BM_FieldByName);

}  // namespace

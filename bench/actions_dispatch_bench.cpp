// The actions dispatcher's hot paths, each beside the reference the design
// measures it against:
// - recognising the action names against a lookup in an unordered_map of
//   u16string_view (aim: as fast or faster), counting allocations;
// - 100 no-op actions through the dispatcher against walking the same
//   elements and calling the branches directly (aim: 0.9 of its speed);
// - <uuid count="1000"/> (version 4) against 1000 x libuuid's
//   uuid_generate_random + uuid_unparse_upper (aim: 0.8 of its speed).
#include <benchmark/benchmark.h>
#include <uuid/uuid.h>

#include <QDomDocument>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "actions/action_dispatcher.h"
#include "actions/action_host.h"
#include "actions/action_registry.h"
#include "actions/utility/utility_actions.h"
#include "bench_action_host.h"
#include "counting_allocator.h"
#include "database/logon/logon_database.h"
#include "definitions/definition_context.h"
#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "null_log.h"
#include "server_core/settings/server_settings.h"
#include "smoke.h"

namespace {

// The no-op branch and how often it ran.
std::size_t noop_runs = 0;
// Does nothing but count, so the timings show the cost around a branch, and the total shows
// whether each element reached one.
void NoopBranch(vantorel::ActionCall& /*call*/) { ++noop_runs; }

void BM_RecognizeActionNames(benchmark::State& state) {
  std::size_t found = 0;
  const std::size_t before = bench_support::allocation_count.load();
  for (auto _ : state) {
    for (const std::u16string_view name : vantorel::kActionNames) {
      found += vantorel::RecognizeAction(name) != vantorel::ActionId::kUnknown ? 1 : 0;
    }
    benchmark::DoNotOptimize(found);
  }
  const std::size_t allocations = bench_support::allocation_count.load() - before;
  // found runs on over all iterations: each must recognise every name, so 10 iterations have to
  // end at ten times kActionIdCount. One miss fails the benchmark.
  if (found != static_cast<std::size_t>(state.iterations()) * vantorel::kActionIdCount)
    state.SkipWithError("a name was not recognised");
  if (allocations != 0) state.SkipWithError("recognising a name allocated");
  state.counters["allocations"] = static_cast<double>(allocations);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * vantorel::kActionIdCount));
}
BENCHMARK(BM_RecognizeActionNames);

void BM_MapLookupActionNames(benchmark::State& state) {
  // The keys are views into kActionNames, so the map copies no text. It is filled before the loop,
  // and only lookups are timed.
  std::unordered_map<std::u16string_view, vantorel::ActionId> map;
  for (std::size_t i = 0; i < vantorel::kActionIdCount; ++i) {
    // The index doubles as the id, which holds only while kActionNames is in the order of the
    // ActionId values; the loop below tests presence, not the id.
    map.emplace(vantorel::kActionNames[i], static_cast<vantorel::ActionId>(i));
  }
  std::size_t found = 0;
  for (auto _ : state) {
    for (const std::u16string_view name : vantorel::kActionNames) {
      const auto entry = map.find(name);
      found += entry != map.end() ? 1 : 0;
    }
    benchmark::DoNotOptimize(found);
  }
  if (found != static_cast<std::size_t>(state.iterations()) * vantorel::kActionIdCount)
    state.SkipWithError("a name was not found");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * vantorel::kActionIdCount));
}
BENCHMARK(BM_MapLookupActionNames);

// 100 action elements, cycling through the names of the registry.
QDomDocument HundredActions() {
  QDomDocument document;
  QDomElement request = document.createElement(QStringLiteral("request"));
  for (std::size_t i = 0; i < 100; ++i) {
    // Steps of 7 taken modulo the number of names mix the order: i = 0, 1, 2 ask for entries 0, 7
    // and 14, wrapping at the end of the table.
    const std::u16string_view name = vantorel::kActionNames[(i * 7) % vantorel::kActionIdCount];
    request.appendChild(document.createElement(QString::fromUtf16(name.data(), static_cast<int>(name.size()))));
  }
  document.appendChild(request);
  return document;
}

void RegisterNoops(vantorel::ActionRegistry& registry) {
  // All names share the one branch. The result is dropped here; a name of the request left without
  // its branch shows up as a short noop_runs at the end of the dispatcher benchmark.
  for (const std::u16string_view name : vantorel::kActionNames) (void)registry.Register(name, &NoopBranch);
}

void BM_DispatchHundredNoops(benchmark::State& state) {
  bench_support::BenchActionHost host;
  RegisterNoops(host.registry);
  const QDomDocument document = HundredActions();
  bench_support::BenchActionCall call(host);
  call.frame.request = document.documentElement();
  noop_runs = 0;
  // One warm-up request, then count what a request allocates.
  if (!vantorel::ExecuteActions(call.frame)) state.SkipWithError("the request failed");
  // Counting starts after the warm-up, so whatever the first request sets up for later ones is
  // left out of the per-action figure.
  const std::size_t before = bench_support::allocation_count.load();
  for (auto _ : state) {
    const bool result = vantorel::ExecuteActions(call.frame);
    benchmark::DoNotOptimize(result);
  }
  const std::size_t allocations = bench_support::allocation_count.load() - before;
  // The warm-up is the extra one: 10 iterations must leave 11 * 100 = 1100 runs.
  if (noop_runs != static_cast<std::size_t>(state.iterations() + 1) * 100) state.SkipWithError("not every action ran");
  if (allocations != 0) state.SkipWithError("the dispatcher allocated");
  state.counters["allocations_per_action"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations() * 100);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 100));
}
BENCHMARK(BM_DispatchHundredNoops);

void BM_CallHundredNoopsDirectly(benchmark::State& state) {
  bench_support::BenchActionHost host;
  RegisterNoops(host.registry);
  const QDomDocument document = HundredActions();
  bench_support::BenchActionCall call(host);
  vantorel::RequestState request_state(false);
  bool result = true;
  // The branches of the 100 elements, found beforehand.
  std::vector<vantorel::ActionHandler*> branches;
  for (QDomElement element = document.documentElement().firstChildElement(); !element.isNull();
       element = element.nextSiblingElement()) {
    const QString name = element.tagName();
    // Resolved ahead of the timing, so the loop below pays for the walk and the call only. Find's
    // result is used unchecked there, which relies on RegisterNoops having covered every name the
    // document uses.
    branches.push_back(host.registry.Find(vantorel::RecognizeAction(
        std::u16string_view(reinterpret_cast<const char16_t*>(name.utf16()), static_cast<std::size_t>(name.size())))));
  }
  noop_runs = 0;
  for (auto _ : state) {
    std::size_t i = 0;
    for (QDomElement element = document.documentElement().firstChildElement(); !element.isNull();
         element = element.nextSiblingElement()) {
      // Every element gets the same id kRand and the same 0, whatever its name. NoopBranch never
      // looks at the call, so this does no harm; a branch that read it would need the true values.
      vantorel::ActionCall action{call.frame, element, vantorel::ActionId::kRand, 0, request_state, result,
                                  false,      nullptr};
      // branches follows the order of the first walk, so this walk must visit the same elements: i
      // advances once per element and starts over each iteration.
      branches[i++]->Run(action);
    }
    benchmark::DoNotOptimize(result);
  }
  // No warm-up here, so 10 iterations must leave exactly 1000 runs.
  if (noop_runs != static_cast<std::size_t>(state.iterations()) * 100) state.SkipWithError("not every action ran");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 100));
}
BENCHMARK(BM_CallHundredNoopsDirectly);

void BM_UuidActionThousand(benchmark::State& state) {
  bench_support::BenchActionHost host;
  (void)vantorel::RegisterUtilityActions(host.registry);
  const int count = bench_support::Sized(1000, 10);
  QDomDocument document;
  if (!document.setContent(QStringLiteral("<request><uuid version=\"4\" count=\"%1\"/></request>").arg(count))) {
    state.SkipWithError("the request does not read");
    return;
  }
  bench_support::BenchActionCall call(host);
  call.frame.request = document.documentElement();
  std::string reply;
  for (auto _ : state) {
    if (!vantorel::ExecuteActions(call.frame)) state.SkipWithError("uuid failed");
    // The move appends to the string, so it is cleared first; its capacity stays for the next
    // iteration.
    reply.clear();
    call.reply.MoveToStdString(reply);
    benchmark::DoNotOptimize(reply.data());
  }
  // Each UUID takes 52 characters, 36 of them its text, beside a fixed 16 + 7: 1000 of them give
  // 16 + 52000 + 7 = 52023. Only the last reply is measured.
  if (reply.size() != 16 + static_cast<std::size_t>(count) * 52 + 7) state.SkipWithError("unexpected reply size");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}
BENCHMARK(BM_UuidActionThousand);

void BM_LibuuidThousand(benchmark::State& state) {
  const int count = bench_support::Sized(1000, 10);
  std::string reply;
  for (auto _ : state) {
    reply.clear();
    for (int i = 0; i < count; ++i) {
      uuid_t uuid;
      // 36 characters and the terminating zero that uuid_unparse_upper writes; the append below
      // leaves the zero out.
      char text[37];
      uuid_generate_random(uuid);
      uuid_unparse_upper(uuid, text);
      reply.append(text, 36);
    }
    benchmark::DoNotOptimize(reply.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}
BENCHMARK(BM_LibuuidThousand);

}  // namespace

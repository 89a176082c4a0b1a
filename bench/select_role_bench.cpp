// SelectRole as an operation asks it: a list of ten admissible roles, the one
// the caller may switch to named last.
#include <benchmark/benchmark.h>

#include <QString>

#include "foundation/identity/request_context.h"

namespace {

void BM_SelectRoleOfTen(benchmark::State& state) {
  NSquemot::RequestContext context(nullptr);
  context.current_role = 5;
  context.role_set = {40, 41, 42, 43, 44, 45, 46, 47, 48, 50};
  const QString roles = QStringLiteral("11,12,13,14,15,16,17,18,19,50");
  for (auto _ : state) {
    uint16_t role = context.SelectRole(roles);
    benchmark::DoNotOptimize(role);
    if (role != 50) state.SkipWithError("unexpected role");
  }
}
BENCHMARK(BM_SelectRoleOfTen);

}  // namespace

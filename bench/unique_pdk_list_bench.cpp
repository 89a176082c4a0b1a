// UniquePdkList::Filter over call documents of 1 000 and 10 000 items, every
// other one held by another batch: removals spread over the whole text, the
// case where moving the tail once per removed item grows with the square of
// the length. The 10 000-item figure should stay near ten times the 1 000.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "services/unique_pdk_list.h"

namespace {

std::string Items(int64_t count, int64_t step) {
  std::string text = "<call><pdk-list>";
  for (int64_t key = 0; key < count; key += step) {
    text += "<item pdk=\"" + std::to_string(key) + "\" type=\"doc\" name=\"document " + std::to_string(key) + "\"/>";
  }
  return text + "</pdk-list></call>";
}

void BM_FilterHalfHeld(benchmark::State& state) {
  const int64_t count = state.range(0);
  vantorel::UniquePdkList list;
  // Another call holds the even keys for the whole run.
  std::string held = Items(count, 2);
  auto held_length = static_cast<uint32_t>(held.size());
  if (list.Filter(held.data(), held_length) == 0) {
    state.SkipWithError("the held items were not registered");
    return;
  }
  const std::string text = Items(count, 1);
  std::vector<char> work(text.size() + 1);
  for (auto _ : state) {
    std::copy(text.begin(), text.end(), work.begin());
    work[text.size()] = '\0';
    auto length = static_cast<uint32_t>(text.size());
    const uint32_t batch = list.Filter(work.data(), length);
    benchmark::DoNotOptimize(length);
    list.Release(batch);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_FilterHalfHeld)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

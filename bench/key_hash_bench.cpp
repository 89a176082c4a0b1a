#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/crypto/string_key_hash.h"
#include "pseudo_random_bytes.h"

// One map-key hash: the cost a lookup pays before it touches the map. The
// argument is the key's length in bytes (UTF-16 keys have half as many units).
namespace {

std::u16string PseudoRandomLetters(std::size_t units) {
  std::u16string key;
  for (unsigned char byte : PseudoRandomBytes(units)) key.push_back(static_cast<char16_t>('A' + byte % 26));
  return key;
}

void BM_HashKey(benchmark::State& state) {
  const auto bytes = PseudoRandomBytes(static_cast<std::size_t>(state.range(0)));
  const std::string_view key(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(key.data());
    benchmark::DoNotOptimize(NSquemot::HashKey(key));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HashKey)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Arg(128);

void BM_HashKeyNoCase(benchmark::State& state) {
  const auto bytes = PseudoRandomBytes(static_cast<std::size_t>(state.range(0)));
  const std::string_view key(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(key.data());
    benchmark::DoNotOptimize(NSquemot::HashKeyNoCase(key));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HashKeyNoCase)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Arg(128);

void BM_HashKeyW(benchmark::State& state) {
  const std::u16string key = PseudoRandomLetters(static_cast<std::size_t>(state.range(0)) / 2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(key.data());
    benchmark::DoNotOptimize(NSquemot::HashKey(std::u16string_view(key)));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HashKeyW)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Arg(128);

void BM_HashKeyNoCaseW(benchmark::State& state) {
  const std::u16string key = PseudoRandomLetters(static_cast<std::size_t>(state.range(0)) / 2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(key.data());
    benchmark::DoNotOptimize(NSquemot::HashKeyNoCase(std::u16string_view(key)));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HashKeyNoCaseW)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Arg(128);

}  // namespace

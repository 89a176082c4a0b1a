#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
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

std::string PseudoRandomKey(std::size_t bytes) {
  const auto random = PseudoRandomBytes(bytes);
  return std::string(random.begin(), random.end());
}

// Hashes one key of the benchmark's length in its narrow or UTF-16 form
// (`View`) with `hash`, HashKey or HashKeyNoCase over that view.
template <typename View>
void HashOneKey(benchmark::State& state, std::uint64_t (*hash)(View)) {
  const auto length = static_cast<std::size_t>(state.range(0));
  const auto key = [&] {
    if constexpr (std::is_same_v<View, std::string_view>) {
      return PseudoRandomKey(length);
    } else {
      return PseudoRandomLetters(length / 2);
    }
  }();
  const View view(key);
  for (auto _ : state) {
    benchmark::DoNotOptimize(view.data());
    benchmark::DoNotOptimize(hash(view));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_HashKey(benchmark::State& state) { HashOneKey<std::string_view>(state, NSquemot::HashKey); }
void BM_HashKeyNoCase(benchmark::State& state) { HashOneKey<std::string_view>(state, NSquemot::HashKeyNoCase); }
void BM_HashKeyW(benchmark::State& state) { HashOneKey<std::u16string_view>(state, NSquemot::HashKey); }
void BM_HashKeyNoCaseW(benchmark::State& state) { HashOneKey<std::u16string_view>(state, NSquemot::HashKeyNoCase); }

BENCHMARK(BM_HashKey)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Arg(128);
BENCHMARK(BM_HashKeyNoCase)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Arg(128);
BENCHMARK(BM_HashKeyW)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Arg(128);
BENCHMARK(BM_HashKeyNoCaseW)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Arg(128);

}  // namespace

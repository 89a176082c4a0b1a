#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "foundation/crypto/crc64.h"
#include "foundation/crypto/string_key_hash.h"

namespace {

constexpr std::size_t kMiB = 1 << 20;

std::vector<unsigned char> PseudoRandomBytes(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  std::uint32_t x = 2463534242u;
  for (auto& byte : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    byte = static_cast<unsigned char>(x);
  }
  return bytes;
}

// The one mebibyte every throughput benchmark reads, so the CRC-64 and zlib
// figures come from the same bytes at the same address.
const std::vector<unsigned char>& MiBBuffer() {
  static const std::vector<unsigned char> kBytes = PseudoRandomBytes(kMiB);
  return kBytes;
}

void BM_Crc64Throughput(benchmark::State& state) {
  const auto& bytes = MiBBuffer();
  for (auto _ : state) {
    std::uint64_t crc = NSquemot::kCrc64Start;
    NSquemot::Crc64(crc, bytes.data(), static_cast<std::ptrdiff_t>(bytes.size()));
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Crc64Throughput);

void BM_Crc64NoCaseThroughput(benchmark::State& state) {
  const auto& bytes = MiBBuffer();
  for (auto _ : state) {
    std::uint64_t crc = NSquemot::kCrc64Start;
    NSquemot::Crc64NoCase(crc, bytes.data(), static_cast<std::ptrdiff_t>(bytes.size()));
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Crc64NoCaseThroughput);

// zlib's crc32 over the same buffer: the reference figure.
void BM_ZlibCrc32Throughput(benchmark::State& state) {
  const auto& bytes = MiBBuffer();
  for (auto _ : state) {
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, bytes.data(), static_cast<uInt>(bytes.size()));
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ZlibCrc32Throughput);

// One map-key hash: the cost a lookup pays before it touches the map.
void BM_HashKey(benchmark::State& state) {
  const auto bytes = PseudoRandomBytes(static_cast<std::size_t>(state.range(0)));
  const std::string_view key(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(key.data());
    benchmark::DoNotOptimize(NSquemot::HashKey(key));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HashKey)->Arg(8)->Arg(16)->Arg(32)->Arg(64);

void BM_HashKeyNoCase(benchmark::State& state) {
  const auto bytes = PseudoRandomBytes(static_cast<std::size_t>(state.range(0)));
  const std::string_view key(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(key.data());
    benchmark::DoNotOptimize(NSquemot::HashKeyNoCase(key));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HashKeyNoCase)->Arg(8)->Arg(16)->Arg(32)->Arg(64);

void BM_HashKeyNoCaseW(benchmark::State& state) {
  std::u16string key;
  for (unsigned char byte : PseudoRandomBytes(static_cast<std::size_t>(state.range(0)) / 2)) {
    key.push_back(static_cast<char16_t>('A' + byte % 26));
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(key.data());
    benchmark::DoNotOptimize(NSquemot::HashKeyNoCase(std::u16string_view(key)));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HashKeyNoCaseW)->Arg(8)->Arg(16)->Arg(32)->Arg(64);

}  // namespace

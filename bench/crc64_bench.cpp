#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "foundation/crypto/crc64.h"
#include "pseudo_random_bytes.h"

namespace {

constexpr std::size_t kMiB = 1 << 20;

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

}  // namespace

// ResolveHostAddress answered from the host-name cache, as every outgoing
// request to a known host is: one thread and eight threads sharing the pool's
// read lock.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "server_core/net/resolve_host_address.h"

namespace {

vantorel::HttpClientPool& WarmPool() {
  static vantorel::HttpClientPool pool;
  static const bool warm = vantorel::ResolveHostAddress("localhost", &pool, 5000) != 0;
  if (!warm) std::abort();
  return pool;
}

void BM_ResolveHostAddressCached(benchmark::State& state) {
  vantorel::HttpClientPool& pool = WarmPool();
  for (auto _ : state) {
    uint32_t address = vantorel::ResolveHostAddress("LocalHost", &pool, 5000);
    benchmark::DoNotOptimize(address);
  }
}
BENCHMARK(BM_ResolveHostAddressCached)->Threads(1)->Threads(8);

}  // namespace

// The deadlock check as a document-store thread runs it between two tries:
// 64 registered threads, and a chain of four waits behind the owner that ends
// at a thread waiting for nobody.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstdint>

#include "documents/lock_wait_registry.h"

namespace {

constexpr uint32_t kFirstThread = 1000;
constexpr uint32_t kThreads = 64;

void BM_CheckLockWaitChainOfFour(benchmark::State& state) {
  vantorel::LockWaitRegistry registry;
  std::array<std::atomic<uint8_t>, kThreads> flags{};
  for (uint32_t i = 0; i < kThreads; ++i) (void)registry.RegisterLockWaiter(kFirstThread + i, &flags[i]);
  // 1001 -> 1002 -> 1003 -> 1004; 1004 waits for nobody.
  for (uint32_t i = 1; i < 4; ++i) (void)registry.CheckLockWait(kFirstThread + i, kFirstThread + i + 1);
  const uint32_t me = kFirstThread;
  for (auto _ : state) {
    bool back_off = registry.CheckLockWait(me, kFirstThread + 1);
    benchmark::DoNotOptimize(back_off);
    if (back_off) state.SkipWithError("no cycle was expected");
  }
}
BENCHMARK(BM_CheckLockWaitChainOfFour);

}  // namespace

// Page runs of one user queueing for the session lock: 32 threads each take
// the session record's lock, hold it 1 ms and release it, 100 rounds; the
// same schedule over a std::mutex. Wall time and the process's processor
// time of both: waiters that sleep instead of spinning keep the processor
// time near the mutex's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "script/environment/script_objects.h"

namespace {

constexpr int kSessionLockThreads = 32;
constexpr int kSessionLockRounds = 100;
constexpr auto kSessionLockHold = std::chrono::milliseconds(1);

template <typename Take, typename Give>
void RunSessionLockSchedule(Take take, Give give) {
  std::vector<std::thread> threads;
  threads.reserve(kSessionLockThreads);
  for (int t = 0; t < kSessionLockThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < kSessionLockRounds; ++round) {
        take();
        std::this_thread::sleep_for(kSessionLockHold);
        give();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

void BM_SessionLockHeld1msBy32Threads(benchmark::State& state) {
  vantorel::ScriptObjectRecord session;
  for (auto _ : state) {
    RunSessionLockSchedule([&] { (void)session.lock.Lock(); }, [&] { (void)session.lock.Unlock(); });
  }
}
BENCHMARK(BM_SessionLockHeld1msBy32Threads)->Iterations(1)->Repetitions(3)->UseRealTime()->MeasureProcessCPUTime();

void BM_MutexHeld1msBy32Threads(benchmark::State& state) {
  std::mutex mutex;
  for (auto _ : state) {
    RunSessionLockSchedule([&] { mutex.lock(); }, [&] { mutex.unlock(); });
  }
}
BENCHMARK(BM_MutexHeld1msBy32Threads)->Iterations(1)->Repetitions(3)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

// Events: how long a wake takes to reach a waiting thread, and what a wait
// over a service loop's six events costs.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "platform/event.h"

namespace {

using NSquemot::Event;
using NSquemot::EventReset;

// One iteration: this thread sets the ping, the partner wakes and sets the
// pong, this thread wakes. Half of it is one set-to-wake latency.
void BM_SetToWakeRoundTrip(benchmark::State& state) {
  Event ping(EventReset::kAuto);
  Event pong(EventReset::kAuto);
  std::atomic<bool> done{false};
  std::thread partner([&] {
    for (;;) {
      (void)ping.Wait();
      if (done.load(std::memory_order_acquire)) return;
      pong.Set();
    }
  });
  for (auto _ : state) {
    ping.Set();
    (void)pong.Wait();
  }
  done.store(true, std::memory_order_release);
  ping.Set();
  partner.join();
}
BENCHMARK(BM_SetToWakeRoundTrip)->UseRealTime();

// The wait of a service loop with its wake event (the last of six) set: every
// event is looked at once.
void BM_WaitAnyOfSixLastReady(benchmark::State& state) {
  Event stop(EventReset::kManual), pause(EventReset::kManual), resume(EventReset::kManual), save(EventReset::kManual),
      config(EventReset::kManual), wake(EventReset::kAuto);
  Event* const events[] = {&stop, &pause, &resume, &save, &config, &wake};
  for (auto _ : state) {
    wake.Set();
    benchmark::DoNotOptimize(NSquemot::WaitAny(events, 0));
  }
}
BENCHMARK(BM_WaitAnyOfSixLastReady);

// The same six events, none set, woken by another thread: the waiter links
// itself into every event, sleeps and unlinks again.
void BM_WaitAnyOfSixWokenByAnotherThread(benchmark::State& state) {
  Event stop(EventReset::kManual), pause(EventReset::kManual), resume(EventReset::kManual), save(EventReset::kManual),
      config(EventReset::kManual), wake(EventReset::kAuto);
  Event* const events[] = {&stop, &pause, &resume, &save, &config, &wake};
  Event answer(EventReset::kAuto);
  std::atomic<bool> done{false};
  std::thread partner([&] {
    for (;;) {
      (void)answer.Wait();
      if (done.load(std::memory_order_acquire)) return;
      wake.Set();
    }
  });
  for (auto _ : state) {
    answer.Set();
    benchmark::DoNotOptimize(NSquemot::WaitAny(events, NSquemot::kWaitForever));
  }
  done.store(true, std::memory_order_release);
  answer.Set();
  partner.join();
}
BENCHMARK(BM_WaitAnyOfSixWokenByAnotherThread)->UseRealTime();

}  // namespace

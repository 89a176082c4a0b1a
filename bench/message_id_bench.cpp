// NewMessageId of a running instance's mail-synchronisation service on 1 and
// 8 threads against the yardstick: an atomic increment of a counter on its
// own cache line and the same text written with std::to_chars, its random
// part the counter scrambled by one multiplication (a constant would let the
// compiler write its digits ahead). The reported (real) time is that of one
// id.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include "instance/main_loop_world.h"
#include "server/instance/sub_services.h"

namespace {

using namespace vantorel;

constexpr std::string_view kHost = "mail.example.test";

// One instance and service for every run of the process.
struct ServiceWorld {
  ServiceWorld() : loop("hostname = *.example.test, mail.example.test\n") {
    loop.Start();
    if (loop.instance) service = std::make_shared<MailSyncService>(*loop.instance.get(), "message-id-bench");
  }
  test_support::MainLoopWorld loop;
  std::shared_ptr<MailSyncService> service;
};

MailSyncService* Service() {
  static ServiceWorld* world = new ServiceWorld();  // lives until the process ends
  return world->service.get();
}

void BM_NewMessageId(benchmark::State& state) {
  static std::once_flag made;
  std::call_once(made, [] { (void)Service(); });
  MailSyncService* service = Service();
  if (service == nullptr) {
    state.SkipWithError("the instance did not start");
    return;
  }
  std::array<char, kMessageIdBuffer> text{};
  std::int64_t counter = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(service->NewMessageId(text, counter));
    benchmark::ClobberMemory();
  }
  if (std::string_view(text.data()).find(kHost) == std::string_view::npos) state.SkipWithError("wrong host");
}

struct alignas(64) PaddedCounter {
  std::atomic<std::int64_t> value{0};
};
PaddedCounter reference_counter;

void BM_AtomicIncrementToChars(benchmark::State& state) {
  std::array<char, kMessageIdBuffer> text{};
  constexpr std::uint64_t kScramble = 0x9E3779B97F4A7C15ULL;
  for (auto _ : state) {
    const std::int64_t counter = reference_counter.value.fetch_add(1, std::memory_order_acq_rel) + 1;
    const std::uint64_t random = static_cast<std::uint64_t>(counter) * kScramble;
    char* out = text.data();
    char* const end = text.data() + text.size() - 1;
    std::memcpy(out, "vantorel.", 9);
    out = std::to_chars(out + 9, end, counter).ptr;
    *out++ = '.';
    out = std::to_chars(out, end, random, 16).ptr;
    *out++ = '@';
    std::memcpy(out, kHost.data(), kHost.size());
    out[kHost.size()] = '\0';
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_NewMessageId)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_AtomicIncrementToChars)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

// One idle pass of an instance's main loop, woken and awaited, over the
// recording seams and a scripted database: with 10 000 login tokens (each
// bound to a web session, none due) and 10 000 sessions in the web server,
// and with nothing due at all. The reported (real) time is that of one pass,
// in microseconds.
#include <benchmark/benchmark.h>

#include <ctime>

#include "instance/main_loop_world.h"
#include "smoke.h"

namespace {

using namespace vantorel;

// A smoke run passes over 100 tokens and sessions.
const int kEntries = bench_support::Sized(10000, 100);
constexpr int64_t kLater = 3600;  // seconds ahead: past every pass of the run

void RunPasses(benchmark::State& state, bool filled) {
  test_support::MainLoopWorld loop(filled ? "authservice = oauth\nauthtimeout = 3600\n" : "");
  loop.Start();
  if (!loop.instance) {
    state.SkipWithError("the instance did not start");
    return;
  }
  // Only the benchmark's wakes run passes.
  loop.instance->set_base_loop_timeout(600000);
  const auto service = loop.Service();
  service->WakeAndWait();
  auto* web = loop.world.seams.web_server;
  if (filled) {
    const auto now = static_cast<int64_t>(std::time(nullptr));
    {
      const std::lock_guard<std::mutex> hold(web->tokens_mutex);
      for (int i = 0; i < kEntries; ++i) {
        std::string user("user");
        user.append(std::to_string(i));
        web->tokens.push_back({user, now, now + kLater});
      }
    }
    const std::lock_guard<std::mutex> hold(web->sessions_mutex);
    web->session_expiries.assign(static_cast<std::size_t>(kEntries), now + kLater);
  }
  for (auto _ : state) service->WakeAndWait();
  if (filled && web->tokens.size() != static_cast<std::size_t>(kEntries))
    state.SkipWithError("tokens expired during the run");
  loop.Stop();
}

void BM_IdlePassWithTokensAndSessions(benchmark::State& state) { RunPasses(state, true); }
void BM_IdlePassWithNothingDue(benchmark::State& state) { RunPasses(state, false); }

BENCHMARK(BM_IdlePassWithTokensAndSessions)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_IdlePassWithNothingDue)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

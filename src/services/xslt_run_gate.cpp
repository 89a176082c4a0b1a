#include "services/xslt_run_gate.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace vantorel {
namespace {

// Passes the calling thread holds, of any gate.
thread_local uint32_t held_passes = 0;

// How many entries pass between two counts of the processors.
constexpr uint32_t kRecountEvery = 4096;

// How long a waiting thread lets newcomers take freed units before it.
constexpr std::chrono::milliseconds kPatience(20);

}  // namespace

XsltRunGate::XsltRunGate(uint32_t units)
    : follows_processors_(units == 0), units_(units == 0 ? UsableProcessors() : units) {}

uint32_t XsltRunGate::UsableProcessors() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof(mask), &mask) == 0) {
    const int count = CPU_COUNT(&mask);
    if (count > 0) return static_cast<uint32_t>(count);
  }
  return std::max(1U, std::thread::hardware_concurrency());
}

void XsltRunGate::Recount() {
  const uint32_t fresh = UsableProcessors();
  if (units_.exchange(fresh, std::memory_order_relaxed) < fresh) in_use_.notify_all();
}

bool XsltRunGate::TryTake(uint32_t& busy) {
  while (busy < units_.load(std::memory_order_relaxed)) {
    if (in_use_.compare_exchange_weak(busy, busy + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

XsltRunGate::Pass XsltRunGate::Enter() {
  if (held_passes > 0) return Pass();
  if (follows_processors_ && entries_.fetch_add(1, std::memory_order_relaxed) % kRecountEvery == kRecountEvery - 1) {
    Recount();
  }
  uint32_t busy = in_use_.load(std::memory_order_relaxed);
  if (starving_.load() != 0 || !TryTake(busy)) {
    const auto since = std::chrono::steady_clock::now();
    bool starving = false;
    for (;;) {
      busy = in_use_.load(std::memory_order_relaxed);
      if ((starving || starving_.load() == 0) && TryTake(busy)) break;
      if (!starving && std::chrono::steady_clock::now() - since >= kPatience) {
        starving = true;
        starving_.fetch_add(1);
        continue;
      }
      in_use_.wait(busy, std::memory_order_relaxed);
    }
    if (starving) starving_.fetch_sub(1);
  }
  ++held_passes;
  return Pass(this);
}

void XsltRunGate::Leave() {
  --held_passes;
  in_use_.fetch_sub(1, std::memory_order_release);
  // A thread past its patience may sleep behind others: wake them all then.
  if (starving_.load() != 0) {
    in_use_.notify_all();
  } else {
    in_use_.notify_one();
  }
}

XsltRunGate::Pass::~Pass() {
  if (gate_ != nullptr) gate_->Leave();
}

}  // namespace vantorel

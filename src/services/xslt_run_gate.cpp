#include "services/xslt_run_gate.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace vantorel {
namespace {

// Passes the calling thread holds, of any gate.
thread_local uint32_t held_passes = 0;

// How many entries pass between two counts of the processors.
constexpr uint32_t kRecountEvery = 4096;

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

XsltRunGate::Pass XsltRunGate::Enter() {
  if (held_passes > 0) return Pass();
  if (follows_processors_ && entries_.fetch_add(1, std::memory_order_relaxed) % kRecountEvery == kRecountEvery - 1) {
    Recount();
  }
  uint32_t busy = in_use_.load(std::memory_order_relaxed);
  for (;;) {
    if (busy < units_.load(std::memory_order_relaxed)) {
      if (in_use_.compare_exchange_weak(busy, busy + 1, std::memory_order_acquire, std::memory_order_relaxed)) break;
      continue;
    }
    in_use_.wait(busy, std::memory_order_relaxed);
    busy = in_use_.load(std::memory_order_relaxed);
  }
  ++held_passes;
  return Pass(this);
}

void XsltRunGate::Leave() {
  --held_passes;
  in_use_.fetch_sub(1, std::memory_order_release);
  in_use_.notify_one();
}

XsltRunGate::Pass::~Pass() {
  if (gate_ != nullptr) gate_->Leave();
}

}  // namespace vantorel

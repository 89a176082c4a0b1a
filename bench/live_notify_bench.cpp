// WebServer::NotifyLiveClients over 1 000 live records, from 1 and from 8
// notifying threads, against the plain form of the same work: a
// std::shared_mutex-guarded loop that ORs into an atomic and writes an
// eventfd per record.
#include <benchmark/benchmark.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "web/site/live_connections.h"

namespace vantorel {
namespace {

constexpr int kRecords = 1000;

// The wake events are never read while the benchmark runs: each counter
// only grows, which keeps every write as cheap as the first.
struct Live {
  Live() {
    records.reserve(kRecords);
    for (int user = 0; user < kRecords; ++user) {
      records.push_back(std::make_unique<LiveRecord>(user, 0));
      if (!map.Insert(*records.back())) std::abort();
    }
  }
  ~Live() {
    for (const auto& record : records) map.Erase(*record);
  }
  Live(const Live&) = delete;
  Live& operator=(const Live&) = delete;
  LiveConnectionMap map;
  std::vector<std::unique_ptr<LiveRecord>> records;
};

struct Reference {
  struct Record {
    std::atomic<uint8_t> bits{0};
    int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  };
  Reference() : records(kRecords) {}
  ~Reference() {
    for (Record& record : records) (void)close(record.wake);
  }
  Reference(const Reference&) = delete;
  Reference& operator=(const Reference&) = delete;
  void Notify(uint8_t bits) {
    const std::shared_lock hold(lock);
    const uint64_t one = 1;
    for (Record& record : records) {
      record.bits.fetch_or(bits, std::memory_order_acq_rel);
      (void)!write(record.wake, &one, sizeof one);
    }
  }
  std::shared_mutex lock;
  std::vector<Record> records;
};

Live* live_records = nullptr;
Reference* reference_records = nullptr;

void BM_NotifyLiveClients(benchmark::State& state) {
  if (state.thread_index() == 0) live_records = new Live();
  for (auto _ : state) live_records->map.NotifyAll(kLiveUsersList);
  state.SetItemsProcessed(state.iterations() * kRecords);
  if (state.thread_index() == 0) {
    delete live_records;
    live_records = nullptr;
  }
}

void BM_ReferenceNotify(benchmark::State& state) {
  if (state.thread_index() == 0) reference_records = new Reference();
  for (auto _ : state) reference_records->Notify(kLiveUsersList);
  state.SetItemsProcessed(state.iterations() * kRecords);
  if (state.thread_index() == 0) {
    delete reference_records;
    reference_records = nullptr;
  }
}

BENCHMARK(BM_NotifyLiveClients)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_ReferenceNotify)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
}  // namespace vantorel

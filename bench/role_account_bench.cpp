// Role-account lookups without a lock, as the grant writers and the query
// writer make them, while another thread keeps adding accounts; beside the
// same lookup in a plain array that never changes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "server_core/core_database/role_account_record.h"
#include "server_core/core_database/role_account_table.h"

namespace {

using vantorel::RoleAccount;
using vantorel::RoleAccountTable;

RoleAccount Record(uint16_t role_number) {
  RoleAccount record = {};
  vantorel::FormatRoleAccountName(role_number, record.name);
  return vantorel::MakeStoredRoleAccount(record.name, u"benchpw1");
}

// Grows a fresh table from 0 to 65535 accounts, one at a time, for as long
// as the readers run.
class GrowingTable {
 public:
  GrowingTable() : writer_([this] { Grow(); }) {}
  ~GrowingTable() {
    stop_.store(true, std::memory_order_release);
    writer_.join();
  }
  GrowingTable(const GrowingTable&) = delete;
  GrowingTable& operator=(const GrowingTable&) = delete;

  const RoleAccountTable& table() const { return table_; }

 private:
  void Grow() {
    for (uint32_t n = 1; n <= UINT16_MAX && !stop_.load(std::memory_order_acquire); ++n) {
      table_.Append(Record(static_cast<uint16_t>(n)));
      // Sleeping (some 50 us on Linux) spreads the growth over the whole
      // run without taking processor time from the readers.
      std::this_thread::sleep_for(std::chrono::microseconds(5));
    }
  }

  RoleAccountTable table_;
  std::atomic<bool> stop_{false};
  std::thread writer_;  // last: starts once the table exists
};

std::unique_ptr<GrowingTable> growing;

// Role numbers from 1 to `known` from a per-thread xorshift sequence, so
// that lookups find records rather than stop at the count.
struct RoleSequence {
  uint32_t state;
  uint32_t known = 1;
  uint16_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<uint16_t>(state % known + 1);
  }
};

void BM_GetRoleAccountWhileGrowing(benchmark::State& state) {
  if (state.thread_index() == 0) growing = std::make_unique<GrowingTable>();
  RoleSequence roles{0x9e3779b9u + static_cast<uint32_t>(state.thread_index())};
  uint32_t lookups = 0;
  for (auto _ : state) {
    // Every thread waits at the loop's start until thread 0 made the table.
    const RoleAccountTable& table = growing->table();
    // Now and then the readers learn how far the table has grown.
    if ((lookups++ & 255u) == 0) roles.known = std::max<uint32_t>(table.count(), 1);
    benchmark::DoNotOptimize(table.Get(roles.Next()));
  }
  if (state.thread_index() == 0) {
    state.counters["accounts"] = growing->table().count();
  }
}
BENCHMARK(BM_GetRoleAccountWhileGrowing)
    ->Threads(1)
    ->Threads(4)
    ->Threads(8)
    ->UseRealTime()
    ->Teardown([](const benchmark::State&) { growing.reset(); });

// The same lookup in a full array that never changes.
void BM_PlainArrayLoad(benchmark::State& state) {
  static const std::vector<RoleAccount> array = [] {
    std::vector<RoleAccount> records;
    for (uint32_t n = 1; n <= UINT16_MAX; ++n) records.push_back(Record(static_cast<uint16_t>(n)));
    return records;
  }();
  static const size_t count = array.size();
  RoleSequence roles{0x9e3779b9u + static_cast<uint32_t>(state.thread_index()), static_cast<uint32_t>(count)};
  for (auto _ : state) {
    const uint16_t role = roles.Next();
    benchmark::DoNotOptimize(role != 0 && role <= count ? &array[role - 1u] : nullptr);
  }
}
BENCHMARK(BM_PlainArrayLoad)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

}  // namespace

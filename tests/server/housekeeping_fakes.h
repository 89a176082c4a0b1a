#pragma once
// Fakes of what the housekeeping loop works on: instance statistics, the
// listener registry, the outbound-HTTP maintenance and the core database, and
// a context that wires them to a table and an event of the test's own.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/sync/lock_words.h"
#include "server/housekeeping/housekeeping_loop.h"
#include "server/housekeeping/listener_workers.h"
#include "statistics/instance_statistics.h"

namespace vantorel::test_support {

inline std::string ProcFixture(const char* name) {
  return std::string(VANTOREL_SOURCE_DIR) + "/tests/server/data/proc/" + name;
}

struct FakeSlot {
  SlotCacheFigures figures;
  uint64_t users = 0;
};

class FakeStatistics final : public InstanceStatistics {
 public:
  uint16_t current = kNoStatisticsLoaded;
  std::map<uint16_t, FakeSlot> slots;  // the slots in use
  std::atomic<uint64_t> budget{0};
  std::atomic<int> budget_calls{0};
  int read_without_lock = 0;
  bool locked = false;

  uint16_t CurrentSlotIndex() const override { return current; }
  void LockSpin() override { locked = true; }
  void UnlockSpin() override { locked = false; }
  bool IsSlotInUse(uint16_t index) const override {
    Note();
    return slots.count(index) != 0;
  }
  SlotCacheFigures MergedSlotFigures(uint16_t index) const override {
    Note();
    return slots.at(index).figures;
  }
  uint64_t WebRequests(uint16_t index) const override {
    Note();
    return slots.at(index).users;
  }
  void SetMemoryBudget(uint64_t bytes) override {
    budget.store(bytes);
    ++budget_calls;
  }

 private:
  void Note() const {
    if (!locked) ++const_cast<FakeStatistics*>(this)->read_without_lock;
  }
};

// A fake instance is the address of its statistics.
inline ServerInstance* AsInstance(FakeStatistics& statistics) { return reinterpret_cast<ServerInstance*>(&statistics); }

class FakeStatisticsSource final : public InstanceStatisticsSource {
 public:
  InstanceStatistics* StatisticsOf(ServerInstance* instance) override {
    return reinterpret_cast<FakeStatistics*>(instance);
  }
};

class RegistryLockWords final : public NSquemot::LockWords {};

class FakeListenerRegistry final : public ListenerWorkerFigures {
 public:
  std::atomic<uint32_t> accepts{0};
  RegistryLockWords lock;
  std::vector<uint16_t> waiting_workers;  // one per site
  int64_t last_second = 0;
  int target = -1;  // -1 until set

  uint32_t TakeAccepts() override { return accepts.exchange(0); }
  bool TryHoldForReading() override { return lock.TryLockRead(); }
  void ReleaseReadHold() override { lock.UnlockRead(); }
  uint32_t WaitingWorkers() const override {
    uint32_t sum = 0;
    for (const uint16_t workers : waiting_workers) sum += workers;
    return sum;
  }
  int64_t LastTargetSecond() const override { return last_second; }
  void SetLastTargetSecond(int64_t second) override { last_second = second; }
  void SetIdleWorkerTarget(uint16_t value) override { target = value; }
};

class CountingHttpMaintenance final : public HttpMaintenance {
 public:
  std::atomic<int> renewals{0};  // the quiet passes' ones
  std::atomic<int> forced_renewals{0};
  std::atomic<int> reaps{0};

  int64_t RenewCertificates(int64_t /*now*/, bool forced) override {
    ++(forced ? forced_renewals : renewals);
    return 0;
  }
  uint32_t ReapIdleHttpConnections(int64_t /*now*/) override {
    ++reaps;
    return 0;
  }
};

// A core database that is reachable or not as the test says; records the
// times of its opening attempts.
class FakeCoreDatabase final : public CoreDatabaseLink {
 public:
  std::atomic<bool> reachable{true};
  std::atomic<int> checks{0};
  std::atomic<bool> closed{false};

  bool IsConnected() override {
    ++checks;
    return connected_ && reachable.load();
  }
  bool Open() override {
    const std::lock_guard<std::mutex> hold(mutex_);
    attempts_.push_back(std::chrono::steady_clock::now());
    connected_ = reachable.load();
    return connected_;
  }
  void Close() override {
    connected_ = false;
    closed = true;
  }
  std::vector<std::chrono::steady_clock::time_point> Attempts() {
    const std::lock_guard<std::mutex> hold(mutex_);
    return attempts_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::chrono::steady_clock::time_point> attempts_;
  bool connected_ = false;  // under LockInstanceTable
};

// A loop's world of the test's own: an instance table with the given named
// slots, fresh flags, countdown, event and wait, the fixture memory files and
// the fakes above.
struct FakeHousekeeping {
  explicit FakeHousekeeping(std::vector<std::string> slot_names, uint8_t initial_flags, uint32_t initial_wait,
                            const char* meminfo = "meminfo_quarter_free", const char* status = "status_process")
      : flags(initial_flags), wait(initial_wait), meminfo_path(ProcFixture(meminfo)), status_path(ProcFixture(status)) {
    InstanceNames names;
    names.names = std::move(slot_names);
    names.default_instance = false;
    table.Assign(names);
  }

  HousekeepingContext Context() {
    return {&table,
            &flags,
            &countdown,
            &event,
            &wait,
            &memory_status,
            meminfo_path.c_str(),
            status_path.c_str(),
            &core,
            &statistics,
            &registry,
            http_override != nullptr ? http_override : &http};
  }

  // Puts a fake instance into the slot of `name`.
  [[nodiscard]] bool Claim(const std::string& name, FakeStatistics& instance) {
    return table.ClaimInstanceSlot(AsInstance(instance), ("vantorel_" + name).c_str());
  }

  InstanceTable table;
  std::atomic<uint8_t> flags;
  std::atomic<uint8_t> countdown{0};
  HousekeepingEvent event;
  std::atomic<uint32_t> wait;
  ProcessMemoryStatus memory_status;
  std::string meminfo_path;
  std::string status_path;
  FakeCoreDatabase core;
  FakeStatisticsSource statistics;
  FakeListenerRegistry registry;
  CountingHttpMaintenance http;
  // Runs in place of `http` when set.
  HttpMaintenance* http_override = nullptr;
};

}  // namespace vantorel::test_support

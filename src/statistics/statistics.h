#pragma once
// An instance's hourly statistics: a ring of 840 hourly slots (35 days), the
// running record that holds the totals as they stood at the last roll-over,
// the memory budget and cache-boost switch the tuning uses, and the pool of
// interned names the slots use as keys.
//
// Lock order: the ring lock before the instance's main-database mutex; the
// names' lock innermost.
#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>

#include "server_core/statistics/intern_pool.h"
#include "statistics/instance_statistics.h"
#include "statistics/statistics_host.h"
#include "statistics/statistics_records.h"

namespace vantorel {

class Statistics : public InstanceStatistics {
 public:
  // Answers the time the roll-over stamps its slot with.
  using Clock = std::function<std::time_t()>;

  // Every slot and the running record cleared, nothing loaded; `clock`
  // defaults to the system's.
  explicit Statistics(StatisticsHost& host, Clock clock = {});
  Statistics(const Statistics&) = delete;
  Statistics& operator=(const Statistics&) = delete;
  ~Statistics() override = default;

  // Reads the 840 hours up to the current one from the database into the
  // ring, in time order, the current hour last, and clears the running
  // record. True when every hour could be read; an hour not stored loads
  // as a cleared slot with its key.
  [[nodiscard]] virtual bool Load();
  // Saves every unsaved slot, empties every map keyed by names, and clears
  // the flags of the running record and of every slot; counters and keys
  // stay. The interned names stay too, for the life of the object: the
  // context's statistics may still point at them, and the next run interns
  // the same names at the same addresses. False when a slot could not be
  // saved.
  [[nodiscard]] virtual bool FlushAndClear();
  // The tuning pass over the ring.
  virtual void Update() {}

  // The hourly roll-over: the next slot takes the activity since the
  // previous roll-over, the running record adds it, unsaved slots are saved.
  void NextSlot();

  // The live counters as a slot with key 0, `complete` and `actual`: with no
  // earlier slot the totals since the instance started; with running() (the
  // caller holding the ring lock) the activity since the last roll-over.
  // `mem` stays 0; reading the action statistics resets their largest
  // depths. Takes no lock of its own but the names' lock.
  void SnapshotCurrent(StatisticsSlot& out, const StatisticsSlot* earlier);
  // The slot of the local hour stamp `hour`: a copy of the ring's slot that
  // many hours back from the current one (which may carry an older key when
  // roll-overs were missed); for a future hour a cleared slot with key 0 and
  // no flags. An hour older than the ring, or any hour while the ring is not
  // loaded, is read from the database without the ring lock; an hour it
  // cannot give is a cleared slot keyed by `hour`.
  void SnapshotAt(StatisticsSlot& out, int64_t hour);

  // The pooled copy of `name` (null for null): equal texts share one
  // address for the object's life.
  const char16_t* InternString(const char16_t* name) { return names_.InternString(name); }
  InternPool& names() { return names_; }
  bool IsCacheBoostOn() const { return (flags_.load(std::memory_order_relaxed) & kCacheBoost) != 0; }
  uint64_t memory_budget() const { return memory_budget_.load(std::memory_order_relaxed); }
  int64_t budget_balance() const { return budget_balance_.load(std::memory_order_relaxed); }

  // InstanceStatistics; the slot readers run under the ring lock.
  uint16_t CurrentSlotIndex() const override { return current_.load(std::memory_order_acquire); }
  void LockSpin() override { lock_.lock(); }
  void UnlockSpin() override { lock_.unlock(); }
  bool IsSlotInUse(uint16_t index) const override;
  SlotCacheFigures MergedSlotFigures(uint16_t index) const override;
  uint64_t WebRequests(uint16_t index) const override;
  // Records the instance's share of memory and adds the change to the
  // running balance.
  void SetMemoryBudget(uint64_t bytes) override;

  // Under the ring lock: a slot of the ring, and the running record.
  const StatisticsSlot& SlotAt(uint16_t index) const { return ring_.at(index); }
  const StatisticsSlot& running() const { return running_; }

 protected:
  // Writes a slot, its hour row and every detail row, in one transaction;
  // true when committed. A failure is logged with the slot's key and
  // nothing of the hour is kept.
  [[nodiscard]] virtual bool SaveSlot(StatisticsSlot& slot);
  // Reads the stored hour `key` into `slot`; false when the database could
  // not be read (the slot keeps what was read before the failure). An hour
  // not stored reads as a cleared slot with its key, and true.
  [[nodiscard]] virtual bool LoadSlot(int64_t key, StatisticsSlot& slot);
  // Asks the database to delete the stored hours older than `key`; true
  // when committed.
  [[nodiscard]] virtual bool DeleteStoredRows(int64_t key);

 private:
  static constexpr uint8_t kCacheBoost = 0x01;

  // Under lock_: the document records of the ready context into `slot`.
  void FillDocumentRecords(StatisticsSlot& slot);
  // Under lock_: saves every unsaved slot; false when one failed.
  bool SaveUnsavedSlots();
  std::time_t Now() const { return clock_ ? clock_() : std::time(nullptr); }

  StatisticsHost& host_;
  Clock clock_;
  std::mutex lock_;  // guards running_, ring_ and the changes of current_
  std::atomic<uint8_t> flags_{0};
  StatisticsSlot running_;                                 // guarded by lock_
  std::array<StatisticsSlot, kStatisticsSlotCount> ring_;  // guarded by lock_
  std::atomic<uint64_t> memory_budget_{0};
  std::atomic<int64_t> budget_balance_{0};
  InternPool names_;  // its own lock, taken innermost
  std::atomic<uint16_t> current_{kNoStatisticsLoaded};
};

}  // namespace vantorel

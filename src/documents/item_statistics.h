#pragma once
// The hit statistics of the items of one document cache: how often a loaded
// root item is found again and after how long, how many items such a hit
// locks, and the role-XML hits of current and of history items.
#include <atomic>
#include <cstdint>

#include "foundation/sync/basic_lock.h"

namespace vantorel {

class ItemHitStatistics {
 public:
  struct Pair {
    std::atomic<uint64_t> hits{0};
    std::atomic<uint64_t> average_interval{0};  // milliseconds
  };

  // A reader found a root item last used at `previous_access`: an interval
  // of more than a second joins the running mean of `pair`. True when the
  // mean was updated.
  bool RecordHit(Pair& pair, int64_t previous_access, int64_t now);
  // Run by a write holder instead: waits until no update is under way.
  void Wait() { lock_.Wait(); }
  void AddItemsLocked(uint64_t items) { items_locked_.fetch_add(items, std::memory_order_relaxed); }

  Pair& items() { return items_; }
  Pair& current_role_xml() { return current_role_xml_; }
  Pair& history_role_xml() { return history_role_xml_; }
  uint64_t items_locked() const { return items_locked_.load(std::memory_order_relaxed); }

 private:
  NSquemot::BasicLock lock_;
  Pair items_;
  Pair current_role_xml_;
  Pair history_role_xml_;
  std::atomic<uint64_t> items_locked_{0};
};

}  // namespace vantorel

#pragma once
// The hit statistics of the items of one document cache: how often a loaded
// root item (current or history) is found again and after how long, how
// many items such a hit locks, and the role-XML hits of current and of
// history items; with each kind's misses (items and entries built anew).
#include <atomic>
#include <cstdint>

#include "foundation/sync/basic_lock.h"

namespace vantorel {

class ItemHitStatistics {
 public:
  struct Pair {
    std::atomic<uint64_t> hits{0};
    std::atomic<uint64_t> average_interval{0};  // milliseconds
    std::atomic<uint64_t> sum_of_squares{0};    // of the intervals in ms, saturating
    std::atomic<uint64_t> misses{0};
    // Items locked by the hits that joined the mean, saturating: their
    // mean over those hits is the size of the trees found again.
    std::atomic<uint64_t> items_locked{0};
  };
  // One pair's numbers, read together.
  struct Sample {
    uint64_t hits = 0;
    uint64_t average_interval = 0;
    uint64_t sum_of_squares = 0;
    uint64_t misses = 0;
    uint64_t items_locked = 0;
  };

  // A reader found a root item last used at `previous_access`: an interval
  // of more than a second joins the running mean of `pair`, and `items`,
  // the items the hit locked, join the pair's items locked. True when the
  // mean was updated.
  bool RecordHit(Pair& pair, int64_t previous_access, int64_t now, uint64_t items = 0);
  // An item or entry of `pair`'s kind was built because none was there.
  static void RecordMiss(Pair& pair) { pair.misses.fetch_add(1, std::memory_order_relaxed); }
  // Run by a write holder instead: waits until no update is under way.
  void Wait() { lock_.Wait(); }
  // `pair`'s numbers, never torn by a hit recorded meanwhile.
  Sample Read(const Pair& pair);

  Pair& items() { return items_; }
  Pair& history_items() { return history_items_; }
  Pair& current_role_xml() { return current_role_xml_; }
  Pair& history_role_xml() { return history_role_xml_; }

 private:
  NSquemot::BasicLock lock_;
  Pair items_;
  Pair history_items_;
  Pair current_role_xml_;
  Pair history_role_xml_;
};

}  // namespace vantorel

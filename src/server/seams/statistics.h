#pragma once
// What the instance asks of its hourly statistics besides what the
// housekeeping loop reads: load them at start-up and write them back when the
// instance stops or resets. The statistics subsystem implements it; until then
// the program runs with the stand-in of stand_in_statistics.h.
#include "statistics/instance_statistics.h"

namespace vantorel {

class Statistics : public InstanceStatistics {
 public:
  // Prepares the statistics tables of the main database and loads the hourly
  // slots; false on failure.
  [[nodiscard]] virtual bool Load() = 0;
  // Saves every slot marked for saving and clears all slots and the running
  // record; false when a slot could not be saved.
  [[nodiscard]] virtual bool FlushAndClear() = 0;
  // Folds what the requests counted since the last fold into the current
  // hour's slot.
  virtual void Update() = 0;
};

}  // namespace vantorel

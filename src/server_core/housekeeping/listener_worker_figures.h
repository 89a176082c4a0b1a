#pragma once
// What the housekeeping loop reads and sets in the process's listener
// registry to size the pool of idle HTTP workers. Declared here, below both,
// so that the registry implements it without knowing the loop.
#include <cstdint>

namespace vantorel {

class ListenerWorkerFigures {
 public:
  virtual ~ListenerWorkerFigures() = default;

  // The count of accepts since the last call, zeroed in the same exchange.
  virtual uint32_t TakeAccepts() = 0;
  // One try for a read hold on the registry's lock words; false while a
  // writer holds them.
  [[nodiscard]] virtual bool TryHoldForReading() = 0;
  virtual void ReleaseReadHold() = 0;
  // The sum of the sites' waiting-worker numbers; called under the read hold.
  virtual uint32_t WaitingWorkers() const = 0;
  // The second of the last change of the idle-worker target.
  virtual int64_t LastTargetSecond() const = 0;
  virtual void SetLastTargetSecond(int64_t second) = 0;
  virtual void SetIdleWorkerTarget(uint16_t target) = 0;
};

}  // namespace vantorel

#pragma once
// What the housekeeping loop reads and sets in the process's listener
// registry to size the pool of idle HTTP workers, and the outbound-HTTP
// maintenance it runs on quiet passes. The certificates and outbound-HTTP
// subsystem implements both; until then stand-ins have no site, no accept and
// no certificate, and never lower the loop's wait.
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

class HttpMaintenance {
 public:
  virtual ~HttpMaintenance() = default;

  // The certificate pass; may lower HousekeepingWait. Answers the next due
  // time.
  virtual int64_t RenewCertificates(int64_t now, bool forced) = 0;
  // Closes pooled outgoing connections whose keep-alive ran out; may lower
  // HousekeepingWait.
  virtual uint32_t ReapIdleHttpConnections(int64_t now) = 0;
};

ListenerWorkerFigures& StandInListenerWorkerFigures();
HttpMaintenance& StandInHttpMaintenance();

}  // namespace vantorel

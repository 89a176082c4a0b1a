#include "server/housekeeping/listener_workers.h"

namespace vantorel {
namespace {

class NoListeners final : public ListenerWorkerFigures {
 public:
  uint32_t TakeAccepts() override { return 0; }
  bool TryHoldForReading() override { return true; }
  void ReleaseReadHold() override {}
  uint32_t WaitingWorkers() const override { return 0; }
  int64_t LastTargetSecond() const override { return last_second_; }
  void SetLastTargetSecond(int64_t second) override { last_second_ = second; }
  void SetIdleWorkerTarget(uint16_t /*target*/) override {}

 private:
  int64_t last_second_ = 0;  // the loop's thread only
};

class NoHttpMaintenance final : public HttpMaintenance {
 public:
  int64_t RenewCertificates(int64_t /*now*/, bool /*forced*/) override { return 0; }
  uint32_t ReapIdleHttpConnections(int64_t /*now*/) override { return 0; }
};

}  // namespace

ListenerWorkerFigures& StandInListenerWorkerFigures() {
  static NoListeners figures;
  return figures;
}

HttpMaintenance& StandInHttpMaintenance() {
  static NoHttpMaintenance maintenance;
  return maintenance;
}

}  // namespace vantorel

#include "server/housekeeping/listener_workers.h"

namespace vantorel {
namespace {

class NoHttpMaintenance final : public HttpMaintenance {
 public:
  int64_t RenewCertificates(int64_t /*now*/, bool /*forced*/) override { return 0; }
  uint32_t ReapIdleHttpConnections(int64_t /*now*/) override { return 0; }
};

}  // namespace

HttpMaintenance& StandInHttpMaintenance() {
  static NoHttpMaintenance maintenance;
  return maintenance;
}

}  // namespace vantorel

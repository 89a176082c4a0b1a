#pragma once
// The main service of an instance: the service whose loop is the instance's
// main loop, registered under the instance's service name.
#include "server_core/service/instance_service.h"

namespace vantorel {

class MainInstanceService final : public InstanceService {
 public:
  MainInstanceService(InstanceServiceOwner& owner, const char* service_name)
      : InstanceService(owner, service_name, NSquemot::ServiceRole::kInstanceMain) {}
  ~MainInstanceService() override { LeaveControlRegistry(); }

  const char* KindWord() const override { return "main"; }
};

}  // namespace vantorel

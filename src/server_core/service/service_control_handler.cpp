#include "server_core/service/service_control_handler.h"

#include "server_core/service/service.h"

namespace NSquemot {

uint32_t ServiceControlHandler(uint32_t control, uint32_t event_type, void* event_data, void* context) {
  auto* service = static_cast<Service*>(context);
  service->OnControl(control, event_type, event_data);
  // Status reports are not examined beyond their answer, which the service
  // manager does not ask for here.
  switch (control) {
    case kControlStop:
    case kControlShutdown:
      service->Stop();
      break;
    case kControlPause:
      service->Pause();
      break;
    case kControlContinue:
      service->Continue();
      break;
    case kControlParamChange:
      service->request(kRequestParamChange)->Set();
      (void)service->ReportStatus();
      break;
    case kControlPowerEvent:
      service->RequestSave();
      (void)service->ReportStatus();
      break;
    default:
      (void)service->ReportStatus();
      break;
  }
  return kControlHandled;
}

}  // namespace NSquemot

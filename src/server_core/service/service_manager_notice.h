#pragma once
// What the service manager (systemd) hears about the services of the
// process: "STATUS=<service name>: <state name>" on each change of state,
// "EXTEND_TIMEOUT_USEC=" with the wait hint of a pending state, "READY=1"
// once the main service of every instance slot has settled (running, paused
// or stopped), and "STOPPING=1" once when the process starts stopping.
// Notices go out only outside console mode and while $NOTIFY_SOCKET is set;
// otherwise every report answers true and sends nothing.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "server_core/service/service_status.h"

namespace NSquemot {

class ServiceManagerNotice {
 public:
  // The main services that must settle before the process is ready (one per
  // instance slot); forgets what was reported before, so that READY=1 and
  // STOPPING=1 may be sent once more.
  void ExpectMainServices(const std::vector<std::string>& service_names);

  // Reports `status` of the service `service_name`. `reported_state` is the
  // state of the service's last report that went out; it is updated when
  // this one goes out. False when a notice could not be sent.
  [[nodiscard]] bool Report(std::string_view service_name, bool main_service, const ServiceStatusValues& status,
                            uint32_t& reported_state);
  // "STOPPING=1", once. False when it could not be sent.
  [[nodiscard]] bool NotifyStopping();

 private:
  struct MainService {
    std::string name;
    uint32_t state = 0;  // 0 until it has reported
  };

  // Under mutex_: true when every expected main service has settled.
  bool AllSettledLocked() const;
  // Under mutex_: true when no main service that reported is still up.
  bool NoneRunningLocked() const;
  // Under mutex_: sends when notices are on; true when off.
  static bool SendLocked(const std::string& text);

  std::mutex mutex_;
  std::vector<MainService> main_services_;  // guarded by mutex_
  bool ready_sent_ = false;                 // guarded by mutex_
  bool stopping_sent_ = false;              // guarded by mutex_
};

// The notices of this process.
ServiceManagerNotice& ProcessServiceManagerNotice();

}  // namespace NSquemot

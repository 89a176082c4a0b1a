#pragma once
// What an instance takes from the process it runs in: the instance table,
// the base directory, the console flag, the process-wide log, the
// housekeeping loop's event and the parts of higher subsystems. The program
// uses ProcessInstanceEnvironment(); tests build their own.
#include <chrono>
#include <functional>
#include <string>

#include "database/odbc/odbc_environment.h"
#include "foundation/log/general_log.h"
#include "foundation/log/log_dispatcher.h"
#include "server/seams/instance_seams.h"
#include "server_core/housekeeping/housekeeping_event.h"
#include "server_core/instances/instance_table.h"
#include "server_core/service/service_status.h"

namespace vantorel {

// Told the number of each step of the destruction (1 to 13) as it begins, so
// that tests can see the order.
class InstanceTeardownObserver {
 public:
  virtual void OnTeardownStep(int step) = 0;

 protected:
  ~InstanceTeardownObserver() = default;
};

// The fixed waits of the main loop and the sub-service hosts; tests shorten
// them.
struct ServiceLoopWaits {
  // The stop waits this long, step by step, for the sub-service objects.
  std::chrono::milliseconds stop_step{100};
  uint32_t stop_steps = 1200;
  // A pause waits in these steps for requests, connections and sub-services.
  std::chrono::milliseconds pause_step{100};
  std::chrono::milliseconds pause_drain_step{20};
  std::chrono::milliseconds trim_step{500};
  // Collect Statistics waits in these steps for a cache-trim pass to end.
  std::chrono::milliseconds trim_end_step{100};
  // A sub-service host waits this long for its instance to leave starting.
  std::chrono::milliseconds host_start_step{100};
  uint32_t host_start_steps = 100;
  // The console run's starter looks for its running instance this often.
  std::chrono::milliseconds starter_step{1000};
  // The SMS host flushes its store this often when there is work for it.
  std::chrono::milliseconds sms_flush_period{60000};
  // A mail worker whose service user changed waits this long before it
  // binds the user again.
  std::chrono::milliseconds user_change_wait{10000};
  // The mail-synchronisation service looks this often whether a stopped
  // worker's sync thread has ended.
  std::chrono::milliseconds mail_worker_end_step{200};
};

struct InstanceEnvironment {
  InstanceTable* table = nullptr;
  std::string base_directory;  // ends with a separator
  bool console_mode = false;
  NSquemot::LogDispatcher* log_dispatcher = nullptr;
  HousekeepingEvent* housekeeping_event = nullptr;
  InstanceSeams seams;
  // Receives a copy of every message the instance logs (tests); may be null.
  NSquemot::GeneralLog* log_copy = nullptr;
  InstanceTeardownObserver* teardown_observer = nullptr;
  // The instance's thread waits for the housekeeping loop's first
  // core-database attempt before it destroys the instance.
  bool wait_for_housekeeping_start = false;
  // The ODBC environment of the main and archive connections; null: the
  // process's own. Tests put in a scripted driver.
  const OdbcEnvironment* odbc = nullptr;
  // How long the start-up waits for the main database's mutex.
  std::chrono::milliseconds main_database_wait = std::chrono::minutes(10);
  ServiceLoopWaits waits;
  // Told every status the main loop reports (tests); may be empty.
  std::function<void(const NSquemot::ServiceStatusValues&)> status_observer;
};

// The process's table, base directory, console flag, log and housekeeping
// event, with the stand-in seams.
InstanceEnvironment ProcessInstanceEnvironment();

}  // namespace vantorel

/*
 * Gathers the process-wide objects into one environment as borrowed pointers, leaving the test
 * hooks at their null or empty defaults.
 */
#include "server/instance/instance_environment.h"

#include "server_core/process/process_flags.h"
#include "server_core/process/process_init.h"
#include "server_core/process/process_log.h"

namespace vantorel {

InstanceEnvironment ProcessInstanceEnvironment() {
  InstanceEnvironment environment;
  environment.table = &ProcessInstanceTable();
  environment.base_directory = BaseDirectory();
  environment.console_mode = IsProcessConsoleMode();
  environment.log_dispatcher = &ProcessLog();
  environment.housekeeping_event = &ProcessHousekeepingEvent();
  environment.seams = StandInSeams();
  // Off by default; RunInstanceService copies it before the environment is moved into the
  // instance.
  environment.wait_for_housekeeping_start = true;
  return environment;
}

}  // namespace vantorel

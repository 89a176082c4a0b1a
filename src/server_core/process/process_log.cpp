#include "server_core/process/process_log.h"

namespace vantorel {

NSquemot::LogDispatcher& ProcessLog() {
  // Never destroyed: threads may still log while the process ends.
  static NSquemot::LogDispatcher* const log = new NSquemot::LogDispatcher(true);
  return *log;
}

}  // namespace vantorel

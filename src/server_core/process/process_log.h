#pragma once
// The process-wide log: messages of the parts of the server that belong to no
// single instance (the core database, the housekeeping loop). It forwards to
// every registered instance log and keeps what arrives before the first one
// registers.
#include "foundation/log/log_dispatcher.h"

namespace vantorel {

NSquemot::LogDispatcher& ProcessLog();

}  // namespace vantorel

#pragma once
// Running the instances of the process: one thread per record of the run
// list, each of which brings up its instance; the caller waits until every
// one of them has ended.
#include "server_core/instances/run_list.h"

namespace vantorel {

// Starts an instance thread (1 MB stack) for every record, in list order,
// storing each record's thread index, and joins them all.
void RunInstances(RunList& run_list);

}  // namespace vantorel

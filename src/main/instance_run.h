#pragma once
// Running the instances of the process: one thread per record of the run
// list, each of which brings up its instance; the caller waits until every
// one of them has ended.
#include <cstdint>

#include "server_core/instances/run_list.h"
#include "server_core/service/service_table.h"

namespace vantorel {

// Starts an instance thread (1 MB stack) and a mail-synchronisation starter
// for every record, in list order, storing each record's thread index and
// sub-service names; runs the housekeeping loop on the
// calling thread until no instance is live, then waits at most 10 s in all
// for the instance threads to end.
void RunInstances(RunList& run_list);

// Service mode: runs the procedure of each slot's main service (the even
// entries of `table`) on its own thread (1 MB stack), and its
// mail-synchronisation entry once the instance runs; joins them all.
void RunServiceTable(ServiceTable& table);

}  // namespace vantorel

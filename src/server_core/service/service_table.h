#pragma once
// The table of the services the process runs: two entries per instance
// slot, the instance's main service and its mail synchronisation, each with
// its service name and the procedure that runs it, and an empty entry last.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server_core/instances/instance_table.h"

namespace vantorel {

// A service's procedure: the argument vector holds the service name.
using ServiceMainProcedure = void (*)(uint32_t argc, char** argv);

struct ServiceTableEntry {
  std::optional<std::string> service_name;
  ServiceMainProcedure procedure = nullptr;
};

struct ServiceMainProcedures {
  ServiceMainProcedure instance_main = nullptr;
  ServiceMainProcedure mail_sync_main = nullptr;
};

using ServiceTable = std::vector<ServiceTableEntry>;

// Two empty entries per slot and the empty last one.
ServiceTable MakeServiceTable(uint16_t slot_count);

// Fills the entries 2 * slot_index and 2 * slot_index + 1 from the slot of
// `instances`: "vantorel_<name>" and "vantorel_<name>_MailSync" for a named
// slot, "vantorel" and "vantorel_MailSync" for the default one; `procedures`
// (when given) become the entries' procedures. `clear` empties both names
// instead.
void FillServiceTableEntry(ServiceTable& table, const InstanceTable& instances, uint16_t slot_index,
                           const ServiceMainProcedures* procedures, bool clear);

// The main service names of every slot, in slot order.
std::vector<std::string> MainServiceNames(const ServiceTable& table);

}  // namespace vantorel

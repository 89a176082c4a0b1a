#pragma once
// The hosts of an instance's sub-services: each finds its instance by the
// sub-service's name, waits until it has started, registers a new service
// object in it and runs the six-event service loop with the work of its own
// subsystem until it is stopped, its instance stops, or (for a parameter
// change of a stopping instance) there is nothing left to run. The console
// run's starter waits until its instance runs before it runs the
// mail-synchronisation host.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "server/instance/instance_environment.h"
#include "server_core/instances/instance_table.h"
#include "server_core/service/instance_service.h"

namespace vantorel {

// The hosts over `table`; the service name is that of the sub-service
// ("<main service>_MailSync", "<main service>_SMSServer").
void RunMailSyncService(const char* service_name, const InstanceTable& table);
void RunSmsService(const char* service_name, const InstanceTable& table);

// Over the process's instance table; the service name is the first
// argument when the count is not 0.
void MailSyncServiceMain(uint32_t argc, char** argv);
void MailSyncServiceMainEntry(uint32_t argc, char** argv);
void SmsServiceMain(uint32_t argc, char** argv);
// Thread bodies (argument: the service name or null).
uint32_t MailSyncServiceThread(void* service_name);
uint32_t SmsServiceThread(void* service_name);

// Waits in `step`s until the instance of the sub-service `service_name`
// (null: the default instance's) in `table` exists and runs, then runs
// `host` with `service_name`. Gives up when `ending` answers true: the
// process is ending, and the instance may never come.
void RunMailSyncStarter(const char* service_name, const InstanceTable& table, std::chrono::milliseconds step,
                        const std::function<bool()>& ending, const std::function<void(const char*)>& host);

// Stops the shared sub-service object and waits until its host freed it;
// the caller's reference is let go first, since the acknowledgement comes
// with the object's end.
void StopSubServiceAndWait(std::shared_ptr<InstanceService> service);

// Whether the process is ending (a stop signal, or the housekeeping loop
// told to end).
bool IsProcessEnding();

}  // namespace vantorel
